// Page and script assembly (see assemble.h). Works on the caller's string; imported files
// are read through the VFS-aware reader; the chain of files being assembled is per thread.
#include "package/assemble.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "package/paths.h"
#include "package/plog.h"
#include "package/vfs.h"

namespace vyr::package {

namespace {

// Assembles the text of a page or script: decodes it to UTF-8, resolves its "@import" lines,
// rewrites the initialise tag, expands language texts and macros, and passes the result to an
// optional hook. Files to be inserted go through the same function recursively, and the chain of
// files in progress on this thread stops cycles and excessive depth. Each step works on the output
// of the one before, so inserted text also meets the later passes of its includer. The directive
// builders stand apart and turn settings into script declarations.
thread_local std::vector<std::string> t_chain;
constexpr size_t kMaxDepth = 64;
std::atomic<VYRPrepareContentFn> g_prepareContent{nullptr};

// Judges by the byte order mark alone, so it must run before the text is decoded; the prepare hook
// receives the result.
uint32_t EncodingKind(std::string_view text) {
  auto u = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  if (text.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) return ASSEMBLE_TEXT_UTF8_BOM;
  if (text.size() >= 2 && ((u(0) == 0xFF && u(1) == 0xFE) || (u(0) == 0xFE && u(1) == 0xFF)))
    return ASSEMBLE_TEXT_UTF16;
  return ASSEMBLE_TEXT_PLAIN;
}

bool IsPage(std::string_view ext) {
  return EqualsNoCase(ext, "htm") || EqualsNoCase(ext, "html") || EqualsNoCase(ext, "htc");
}
bool IsScript(std::string_view ext) { return EqualsNoCase(ext, "js") || EqualsNoCase(ext, "vyr"); }
bool IsPreParsed(std::string_view ext) {
  return IsPage(ext) || IsScript(ext) || EqualsNoCase(ext, "css") || EqualsNoCase(ext, "json");
}

void ReplaceAllAfter(std::string* text, std::string_view from, std::string_view to) {
  size_t i = 0;
  while ((i = text->find(from, i)) != std::string::npos) {
    text->replace(i, from.size(), to);
    i += to.size();  // go on after the inserted text, so it is not replaced again
  }
}

// Drops a blank that repeats the one before it, so two spaces become one, but a space followed by
// a tab stays. Quoted text is kept whole, since a file name may hold double spaces.
std::string CollapseOutsideQuotes(std::string_view s) {
  std::string out;
  bool quoted = false;
  char last = 0;
  for (char c : s) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\t') && last == c) continue;
    out += c;
    last = c;
  }
  return out;
}

size_t FindNoCase(const std::string& text, std::string_view needle, size_t from) {
  if (needle.empty() || text.size() < needle.size()) return std::string::npos;
  for (size_t i = from; i + needle.size() <= text.size(); ++i)
    if (EqualsNoCase(std::string_view(text).substr(i, needle.size()), needle)) return i;
  return std::string::npos;
}

// Keeps the chain balanced on every return of the assembly. As a file leaves the chain when it is
// done, importing it twice in a row is no cycle.
struct ChainGuard {
  ChainGuard(const std::string& k) { t_chain.push_back(k); }
  ~ChainGuard() { t_chain.pop_back(); }
};

}  // namespace

void VYRSetPrepareContentHook(VYRPrepareContentFn hook) { g_prepareContent = hook; }

// Works on the caller's string in place, so after a 0 it may hold partly assembled text. With
// ASSEMBLE_IN_BUFFER or an empty path the string is the input; otherwise the file's content
// replaces it.
int VYRAssembleContent(std::string_view pathIn, std::string* text, uint32_t flags) {
  std::string path(pathIn);
  // Normalised and lower-cased, so that two spellings of one path meet the cycle check as the same
  // file.
  std::string chainKey = ToLowerAscii(NormalizePath(path));
  if (!path.empty()) {
    if (std::find(t_chain.begin(), t_chain.end(), chainKey) != t_chain.end()) {
      Log("VYRAssembleContent: [FAILED] Import cycle at \"%s\"", path.c_str());
      return 0;
    }
    if (t_chain.size() >= kMaxDepth) return 0;
  }
  ChainGuard guard(chainKey);
  if (!(flags & ASSEMBLE_IN_BUFFER) && !path.empty()) {
    if (!ReadWholeFileText(path, text)) return 0;
  }
  std::string ext = FileExtension(path);
  bool pathIsPage = IsPage(ext), pathIsScript = IsScript(ext), preParsed = IsPreParsed(ext);
  uint32_t encoding = ASSEMBLE_TEXT_PLAIN;
  if (preParsed || (flags & ASSEMBLE_PAGE)) {
    encoding = EncodingKind(*text);
    *text = DecodeTextToUtf8(*text);
  }
  if (flags & ASSEMBLE_LOADER_WORDS) {
    // Both replacements repeat their word in a comment, so a search that did not go on behind them
    // would never end. The rest of the source line falls into that comment too.
    ReplaceAllAfter(text, "@exit", "break VYRLOADER; // @exit");
    ReplaceAllAfter(text, "@noclose", "document.body.onload = null; // @noclose");
  }
  if (pathIsPage || pathIsScript || (flags & ASSEMBLE_PAGE)) {
    uint32_t work = flags;
    std::string folder = PathFolder(path);
    size_t pos = 0;
    while ((pos = text->find("@import", pos)) != std::string::npos) {
      size_t ls = text->find_last_of("\r\n", pos);
      ls = ls == std::string::npos ? 0 : ls + 1;
      size_t le = text->find_first_of("\r\n", pos);
      if (le == std::string::npos) le = text->size();
      std::string line = Trim(std::string_view(*text).substr(ls, le - ls));
      if (!StartsWithNoCase(line, "@import")) {
        pos += 7;
        continue;
      }
      std::string collapsed = CollapseOutsideQuotes(line);
      // Skips the word and one blank: @import "a.js", "inline untagged" leaves the two quoted
      // parts, which are split at the first comma outside quotes. A bare @import gives no file and
      // stays as it is.
      std::string args = collapsed.size() > 8 ? collapsed.substr(8) : std::string();
      size_t comma = std::string::npos;
      bool quoted = false;
      for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == '"') quoted = !quoted;
        else if (args[i] == ',' && !quoted) {
          comma = i;
          break;
        }
      }
      std::string file = Unquote(Trim(args.substr(0, comma)));
      std::string options = comma == std::string::npos ? std::string() : Unquote(Trim(args.substr(comma + 1)));
      if (file.empty()) {
        pos += 7;
        continue;
      }
      // "defer" counts only as the whole option text; the other words are found anywhere in it, so
      // they can be combined. The "as" words are kept in work and also apply to later imports of
      // this text.
      bool defer = options == "defer";
      bool inlineOpt = options.find("inline") != std::string::npos || (work & ASSEMBLE_INLINE);
      bool recursive = options.find("recursive") != std::string::npos || (work & ASSEMBLE_RECURSIVE);
      bool untagged = options.find("untagged") != std::string::npos;
      bool nofail = options.find("nofail") != std::string::npos;
      if (options.find("as html") != std::string::npos) work |= ASSEMBLE_AS_HTML;
      if (options.find("as js") != std::string::npos || options.find("as vyr") != std::string::npos)
        work |= ASSEMBLE_AS_JS;
      bool includerPage = pathIsPage || (flags & ASSEMBLE_PAGE) || (work & ASSEMBLE_AS_HTML);
      bool includerScript = pathIsScript || (work & (ASSEMBLE_AS_JS | ASSEMBLE_AS_SCRIPT));

      std::string resolved = file;
      VYRResolvePath(&resolved, folder.empty() ? nullptr : folder.c_str());
      bool keepPrefix = StartsWithNoCase(resolved, "vyr:");
      resolved = (keepPrefix ? std::string("vyr:") : std::string()) + NormalizePath(resolved);
      bool exists = FileOrVirtualExists(resolved);
      std::string assembled;
      bool haveAssembled = false;
      if (exists && (inlineOpt || recursive)) {
        // The nested call reads the file itself, so ASSEMBLE_IN_BUFFER is not handed down; neither
        // are the loader words and the inline flag.
        uint32_t nested = ASSEMBLE_NESTED | (work & ASSEMBLE_RECURSIVE) | (work & ASSEMBLE_AS_HTML);
        if (work & (ASSEMBLE_AS_JS | ASSEMBLE_AS_SCRIPT)) nested |= ASSEMBLE_AS_JS;
        if (!VYRAssembleContent(resolved, &assembled, nested)) {
          Log("VYRAssembleContent: [FAILED] Unable to assemble \"%s\" - \"%s\"", resolved.c_str(), path.c_str());
          return 0;
        }
        haveAssembled = true;
      } else if (!exists) {
        // A missing file fails the whole assembly, since a nested 0 makes each includer return 0
        // as well; nofail lets it go on.
        if (!nofail) {
          Log("VYRAssembleContent: [FAILED] Unable to locate \"%s\" - \"%s\"", resolved.c_str(), path.c_str());
          return 0;
        }
        if (pathIsPage || (flags & ASSEMBLE_PAGE)) assembled = "<!--" + line + "-->\r\n";
        else if (pathIsScript) assembled = "//" + line + "\r\n";
        haveAssembled = true;
      }
      std::string url = resolved;
      std::replace(url.begin(), url.end(), '\\', '/');
      bool haveR = false;
      std::string R;
      // The page case is tested first and wins when both apply. Its import becomes a script tag
      // with a src or, with inline, the assembled text, which untagged leaves without a tag around
      // it.
      if (includerPage) {
        haveR = true;
        if (!inlineOpt) {
          R = "<script language=\"javascript\" type=\"text/javascript\" src=\"" + url + "\" " +
              (defer ? "defer" : "") + "></script>";
        } else if (!untagged) {
          R = std::string("<script language=\"javascript\" type=\"text/javascript\" ") + (defer ? "defer" : "") +
              ">\r\n\r\n" + assembled + "\r\n\r\n</script>";
        } else {
          R = assembled;
        }
      } else if (includerScript) {
        haveR = true;
        // A plain import is left to run time: lib\a.js becomes VYRInclude( "lib/a.js", "JScript",
        // false ); with forward slashes, as a backslash would start an escape in the string.
        if (!inlineOpt && !recursive && !untagged)
          R = "VYRInclude( \"" + url + "\", \"JScript\", " + (defer ? "true" : "false") + " );";
        else
          R = assembled;
      } else if (haveAssembled) {
        haveR = true;
        R = assembled;
      }
      if (!haveR) {
        pos += 7;
        continue;
      }
      // Replaces from the word to the line's end, keeping indent and line break, and steps over
      // the insert so that it is not scanned again.
      text->replace(pos, le - pos, R);
      pos += R.size();
    }
  }
  if (EndsWithNoCase(path, ".htm") || EndsWithNoCase(path, ".html") || EndsWithNoCase(path, ".vyr") ||
      (flags & ASSEMBLE_PAGE)) {
    // Only the first tag is rewritten, and its case must match. The 15 below is the length of this
    // search text; what stands between it and "/>" is carried over as attributes of the script
    // element.
    size_t tag = text->find("<VYR:Initialize");
    size_t close = tag == std::string::npos ? std::string::npos : text->find("/>", tag);
    if (close != std::string::npos) {
      std::string attrs = text->substr(tag + 15, close - (tag + 15));
      std::string repl =
          "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=EmulateIE9; IE=EmulateIE8; IE=EmulateIE7;\">"
          "<script language=\"javascript\" type=\"text/javascript\" id=\"VYRInitialize\" style=\"behavior: "
          "url( #default#VYRBase )\" src=\"vyr:/VYRCCCore.js\" " +
          attrs + "></script>\r\n";
      text->replace(tag, close + 2 - tag, repl);
    }
    size_t i = 0;
    // The text has been decoded to UTF-8 by now, so a UTF-16 declaration left in it would be
    // wrong.
    while ((i = FindNoCase(*text, "charset=utf-16", i)) != std::string::npos) {
      text->replace(i, 14, "charset=UTF-8");
      i += 13;
    }
  }
  *text = DefsExpandLanguage(*text);
  // Runs after the language pass, so macros inside the inserted language texts are expanded too.
  if (preParsed || EndsWithNoCase(path, ".dvc") || (flags & ASSEMBLE_PAGE)) *text = DefsExpandMacros(*text, 10);
  if (preParsed || (flags & ASSEMBLE_PAGE)) {
    // Loaded once, so that a hook cleared by another thread cannot turn null between test and
    // call. It also runs for each nested file of these types, before that text is inserted.
    if (VYRPrepareContentFn prepare = g_prepareContent.load()) {
      if (!prepare(path, text, encoding, flags)) {
        Log("VYRAssembleContent: [FAILED] Unable to prepare \"%s\"", path.c_str());
        return 0;
      }
    }
  }
  return 1;
}

// Turns each entry with a value into a declaration named by its key without the prefix:
// compiler.directives.var.debug with value 1 gives "var debug=1;", and in the cc form "@set
// debug=1". Values are inserted as they are, so a string must bring its own quotes. A missing
// section gives an empty string.
static std::string BuildDirectives(const DefsRecord& defs, const char* key, bool cc) {
  std::optional<DefsSection> s = DefsGetSection(defs, "compiler", key, nullptr, false);
  if (!s) return {};
  std::string out;
  std::string prefix = std::string("compiler.") + key + ".";
  bool first = true;
  for (auto& [k, e] : *s) {
    if (!e.value) continue;
    std::string name = DefsExpandMacros(k.substr(prefix.size()), 8).substr(0, 512);
    if (cc) {
      if (!first) out += ';';
      out += "@set " + name + "=" + *e.value;
    } else {
      out += "var " + name + "=" + *e.value + ";";
    }
    // Cleared only after an entry was written, so skipped entries without a value leave no stray
    // semicolon in the cc form.
    first = false;
  }
  return out;
}

std::string VYRBuildVarDirectives(const DefsRecord& defs) { return BuildDirectives(defs, "directives.var", false); }
std::string VYRBuildCCDirectives(const DefsRecord& defs) { return BuildDirectives(defs, "directives.cc", true); }

}  // namespace vyr::package
