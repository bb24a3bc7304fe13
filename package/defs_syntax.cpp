// Line syntax shared by the definitions and Drova readers (see defs_syntax.h). Pure text
// work on views of the caller's buffer; never reads past the view.
#include "package/defs_syntax.h"

#include <algorithm>

#include "package/paths.h"

namespace vyr::package::syntax {

// The views point into `text`, which must outlive them. Empty lines are kept, so "a\r\n\r\nb"
// gives three lines, but a line end at the very end of the text adds none.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t i = 0;
  while (i < text.size()) {
    // CR LF, a lone CR and a lone LF all end a line: files written on this system end their
    // lines with LF only, and reading such a file as one line would drop every setting in it.
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(i));
      break;
    }
    lines.push_back(text.substr(i, end - i));
    i = end + 1;
    if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

Line ScanLine(std::string_view raw) {
  Line l;
  l.raw = raw;
  size_t i = 0;
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) {
    // Only tabs raise the level; blanks are skipped without counting, so a line indented with four
    // blanks is at level 0.
    if (raw[i] == '\t') ++l.level;
    ++i;
  }
  std::string_view body = raw.substr(i);
  size_t lf = body.find('\n');
  if (lf != std::string_view::npos) body = body.substr(0, lf);
  while (!body.empty() && (body.back() == ' ' || body.back() == '\t')) body.remove_suffix(1);
  l.body = body;
  l.disabled = !body.empty() && body[0] == '-';
  return l;
}

bool MatchDirective(std::string_view body, std::string_view set, std::string_view word, std::string* rest) {
  size_t i = 0;
  while (i < body.size() && set.find(body[i]) != std::string_view::npos) ++i;
  // At least one leading character from `set` is required, so a plain "import x" is not a
  // directive.
  if (i == 0) return false;
  if (body.substr(i, word.size()) != word) return false;
  i += word.size();
  // The word must be followed by a blank, which keeps "@imports x" from matching. `rest` is
  // written only on success.
  if (i >= body.size() || body[i] != ' ') return false;
  ++i;
  std::string_view r = body.substr(i);
  size_t stop = r.find_first_of("\r\n");
  if (stop != std::string_view::npos) r = r.substr(0, stop);
  if (r.empty()) return false;
  *rest = std::string(r);
  return true;
}

bool MatchBlockEnd(std::string_view raw, std::string* name) {
  size_t i = 0;
  while (i < raw.size() && std::string_view("- \t#").find(raw[i]) != std::string_view::npos) ++i;
  if (i == 0 || raw.substr(i, 3) != "end") return false;
  std::string_view r = raw.substr(i + 3);
  size_t stop = r.find_first_of("\r\n");
  if (stop != std::string_view::npos) r = r.substr(0, stop);
  // A bare "#end" is not an end line, while "#end" followed by blanks matches with an empty name.
  if (r.empty()) return false;
  size_t b = r.find_first_not_of(" \t");
  if (b == std::string_view::npos) {
    name->clear();
    return true;
  }
  size_t e = r.find_last_not_of(" \t");
  *name = std::string(r.substr(b, e - b + 1));
  return true;
}

// Expects *n on the opening line. On success *n is on the end line; when the block stays open it
// has run to lines.size().
bool CollectBlock(const std::vector<std::string_view>& lines, size_t* n, std::string_view name, int level,
                  std::string* collected) {
  int recorded = level;
  for (++*n; *n < lines.size(); ++*n) {
    std::string_view raw = lines[*n];
    std::string endName;
    // A disabled end line, or one with another name, is collected as text. Names are compared
    // without regard to case.
    if (!ScanLine(raw).disabled && MatchBlockEnd(raw, &endName) && EqualsNoCase(endName, name)) return true;
    // Drop at most as many leading blanks and tabs as the previous line's level.
    size_t i = 0;
    int tabs = 0;
    // A limit of 0 drops all leading blanks and tabs. After an opening line at level 0, a line
    // with two tabs loses both and sets the limit to 2, so a following line with three tabs keeps
    // one.
    while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t') && (recorded == 0 || static_cast<int>(i) < recorded)) {
      if (raw[i] == '\t') ++tabs;
      ++i;
    }
    recorded = tabs;
    collected->append(raw.substr(i));
    *collected += "\r\n";
  }
  return false;
}

// Keeps empty components, so the marks of skipped levels in a path such as "a..b" survive the trip
// through JoinDots.
static std::vector<std::string> SplitDots(const std::string& path) {
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  size_t i = 0;
  while (true) {
    size_t d = path.find('.', i);
    parts.push_back(path.substr(i, d == std::string::npos ? std::string::npos : d - i));
    if (d == std::string::npos) break;
    i = d + 1;
  }
  return parts;
}

static std::string JoinDots(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '.';
    out += parts[i];
  }
  return out;
}

// Gives the parent path for a line at `level`. With "a.b" at level 1, a line at level 2 lies under
// "a.b", one at level 1 beside b under "a", and one at level 3 gets an extra empty component:
// "a.b.".
std::string CutPath(const SectionPath& state, int level) {
  std::vector<std::string> parts = SplitDots(state.path);
  if (level > state.level) {
    // One empty component for every level skipped.
    for (int i = 0; i < level - state.level - 1; ++i) parts.emplace_back();
  } else if (level == state.level) {
    // At level 0 the path is kept whole, so unindented keys belong to the level 0 section above
    // them.
    if (level > 0 && parts.size() > static_cast<size_t>(level)) parts.resize(static_cast<size_t>(level));
  } else {
    size_t keep = static_cast<size_t>(std::max(level, 1));
    if (parts.size() > keep) parts.resize(keep);
  }
  return JoinDots(parts);
}

void EnterSection(SectionPath* state, int level, std::string_view name) {
  if (level == 0) {
    state->path = std::string(name);
  } else {
    std::string cut = CutPath(*state, level);
    // An empty parent adds no dot unless a level was skipped: from an empty path at level 0, a
    // section at level 1 becomes "name" and one at level 2 ".name".
    state->path = cut.empty() && level - state->level - 1 <= 0 ? std::string(name) : cut + "." + std::string(name);
  }
  // Set last, because CutPath needs the previous level.
  state->level = level;
}

std::string JoinKey(std::string_view path, std::string_view key) {
  if (path.empty()) return std::string(key);
  std::string k(path);
  k += '.';
  k += key;
  return k;
}

bool PathDisabled(std::string_view path) {
  // A dash counts only at the start of a component: "-menu.x" and "menu.-x" are disabled,
  // "menu.a-b" is not.
  return (!path.empty() && path[0] == '-') || path.find(".-") != std::string_view::npos;
}

}  // namespace vyr::package::syntax
