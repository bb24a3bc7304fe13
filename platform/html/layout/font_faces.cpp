// Fonts a page brings: its @font-face rules read from a sheet's text, the font's bytes fetched
// as the page's other resources are and checked by the font library, WOFF and WOFF2 unpacked to
// a plain file (the shaper reads only those), and the face added to a font configuration of the
// page's own under a private family name, which only this page's text is mapped to. Never
// reaches the system's shared font configuration: what a page adds dies with the page.
#include "platform/html/layout/font_faces.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <pango/pangofc-fontmap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/html/layout/page_container.h"
#include "platform/kernel.h"
#include "platform/text.h"

namespace platform::html::layout {

namespace {

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Space(s.front())) s.remove_prefix(1);
  while (!s.empty() && Space(s.back())) s.remove_suffix(1);
  return s;
}

std::string Unquoted(std::string_view s) {
  s = Trim(s);
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) s = s.substr(1, s.size() - 2);
  return std::string(s);
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(s[i]) != prefix[i]) return false;
  }
  return true;
}

// The position after the comment or string that starts at `i`, or `i` when none does.
size_t PastCommentOrString(std::string_view css, size_t i) {
  if (css.compare(i, 2, "/*") == 0) {
    const size_t end = css.find("*/", i + 2);
    return end == std::string_view::npos ? css.size() : end + 2;
  }
  if (css[i] == '"' || css[i] == '\'') {
    const char quote = css[i];
    for (size_t j = i + 1; j < css.size(); ++j) {
      if (css[j] == '\\') {
        ++j;
      } else if (css[j] == quote || css[j] == '\n') {
        return j + 1;
      }
    }
    return css.size();
  }
  return i;
}

// The first of `stops` at `i` or after it, outside comments, strings and brackets; the end of
// the text when there is none.
size_t FindOutside(std::string_view css, size_t i, std::string_view stops) {
  int depth = 0;
  while (i < css.size()) {
    const size_t past = PastCommentOrString(css, i);
    if (past != i) {
      i = past;
      continue;
    }
    const char c = css[i];
    if (depth == 0 && stops.find(c) != std::string_view::npos) return i;
    if (c == '(' || c == '[') ++depth;
    if ((c == ')' || c == ']') && depth > 0) --depth;
    ++i;
  }
  return css.size();
}

// The position of the brace that closes the block opened at `open`; the end when none does.
size_t BlockEnd(std::string_view css, size_t open) {
  int depth = 0;
  for (size_t i = open; i < css.size();) {
    const size_t past = PastCommentOrString(css, i);
    if (past != i) {
      i = past;
      continue;
    }
    if (css[i] == '{') ++depth;
    if (css[i] == '}' && --depth == 0) return i;
    ++i;
  }
  return css.size();
}

// The text inside the function `name(...)` that starts `item` (name in lower case); its end in
// `after`. False when the item does not start with it.
bool FunctionArgument(std::string_view item, std::string_view name, std::string* argument, size_t* after) {
  item = Trim(item);
  if (!StartsWithNoCase(item, name) || item.size() <= name.size() || item[name.size()] != '(') return false;
  const size_t open = name.size();
  size_t close = FindOutside(item, open + 1, ")");
  *argument = std::string(Trim(item.substr(open + 1, close - open - 1)));
  if (after != nullptr) *after = std::min(close + 1, item.size());
  return true;
}

std::vector<std::string_view> SplitOutside(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  const std::string stop(1, at);
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = FindOutside(text, start, stop);
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::vector<FontSource> ReadSources(std::string_view value) {
  std::vector<FontSource> sources;
  for (std::string_view item : SplitOutside(value, ',')) {
    item = Trim(item);
    FontSource source;
    size_t after = 0;
    if (FunctionArgument(item, "url", &source.address, &after)) {
      source.address = Unquoted(source.address);
      std::string_view rest = Trim(item.substr(after));
      std::string format;
      if (FunctionArgument(rest, "format", &format, nullptr)) {
        // A list of formats names the one the face is in first.
        format = Unquoted(format.substr(0, FindOutside(format, 0, ",")));
        source.format = ToLowerAscii(format);
      }
    } else if (FunctionArgument(item, "local", &source.address, nullptr)) {
      source.address = Unquoted(source.address);
      source.local = true;
    } else {
      continue;
    }
    if (!source.address.empty()) sources.push_back(std::move(source));
  }
  return sources;
}

int ReadWeight(std::string_view value) {
  value = Trim(value);
  const std::string lower = ToLowerAscii(value);
  if (lower == "bold" || lower == "bolder") return 700;
  if (lower == "lighter") return 300;
  // A range (a variable face) is known by where it starts.
  const long number = std::strtol(lower.c_str(), nullptr, 10);
  return number >= 1 && number <= 1000 ? static_cast<int>(number) : 400;
}

void ReadFontFaceBlock(std::string_view body, const std::vector<std::string>& media, std::vector<FontFaceRule>* out) {
  FontFaceRule rule;
  rule.media = media;
  for (std::string_view declaration : SplitOutside(body, ';')) {
    const size_t colon = FindOutside(declaration, 0, ":");
    if (colon >= declaration.size()) continue;
    const std::string name = ToLowerAscii(Trim(declaration.substr(0, colon)));
    std::string_view value = Trim(declaration.substr(colon + 1));
    if (const size_t bang = FindOutside(value, 0, "!"); bang < value.size()) value = Trim(value.substr(0, bang));
    if (name == "font-family") {
      rule.family = Unquoted(value);
    } else if (name == "src") {
      // A later src replaces an earlier one, as any declaration of a block does.
      rule.sources = ReadSources(value);
    } else if (name == "font-weight") {
      rule.weight = ReadWeight(value);
    } else if (name == "font-style") {
      const std::string lower = ToLowerAscii(value);
      rule.italic = lower.find("italic") != std::string::npos || lower.find("oblique") != std::string::npos;
    }
  }
  if (!rule.family.empty() && !rule.sources.empty()) out->push_back(std::move(rule));
}

// Blocks inside blocks deeper than this are not looked into: a hostile sheet cannot run the
// reading out of stack.
constexpr int kMostMediaDepth = 16;

void ReadRules(std::string_view css, std::vector<std::string>* media, int depth, std::vector<FontFaceRule>* out) {
  size_t i = 0;
  while (i < css.size()) {
    const size_t past = PastCommentOrString(css, i);
    if (past != i || Space(css[i]) || css[i] == '}' || css[i] == ';') {
      i = past != i ? past : i + 1;
      continue;
    }
    if (css[i] != '@') {
      // A rule set: its block holds no at-rules of interest.
      const size_t open = FindOutside(css, i, "{");
      if (open >= css.size()) return;
      i = BlockEnd(css, open) + 1;
      continue;
    }
    size_t nameEnd = i + 1;
    while (nameEnd < css.size() && (std::isalnum(static_cast<unsigned char>(css[nameEnd])) || css[nameEnd] == '-')) {
      ++nameEnd;
    }
    const std::string name = ToLowerAscii(css.substr(i + 1, nameEnd - i - 1));
    const size_t stop = FindOutside(css, nameEnd, "{;");
    if (stop >= css.size() || css[stop] == ';') {
      i = stop + 1;
      continue;
    }
    const size_t close = BlockEnd(css, stop);
    const std::string_view inside = css.substr(stop + 1, std::min(close, css.size()) - stop - 1);
    if (name == "font-face") {
      ReadFontFaceBlock(inside, *media, out);
    } else if (name == "media" && depth < kMostMediaDepth) {
      media->emplace_back(Trim(css.substr(nameEnd, stop - nameEnd)));
      ReadRules(inside, media, depth + 1, out);
      media->pop_back();
    }
    i = close + 1;
  }
}

std::mutex gNoticeLock;
std::function<void(const std::string&)>& Notice() {
  static std::function<void(const std::string&)> notice;
  return notice;
}

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void PutBigEndian32(std::string* out, size_t at, uint32_t v) {
  (*out)[at] = static_cast<char>(v >> 24);
  (*out)[at + 1] = static_cast<char>(v >> 16);
  (*out)[at + 2] = static_cast<char>(v >> 8);
  (*out)[at + 3] = static_cast<char>(v);
}
void PutBigEndian16(std::string* out, size_t at, uint32_t v) {
  (*out)[at] = static_cast<char>(v >> 8);
  (*out)[at + 1] = static_cast<char>(v);
}
uint32_t CheckSum(const std::string& data, size_t from, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; i += 4) {
    unsigned char word[4] = {0, 0, 0, 0};
    for (size_t k = 0; k < 4 && i + k < length; ++k) word[k] = static_cast<unsigned char>(data[from + i + k]);
    sum += BigEndian32(word);
  }
  return sum;
}

// The face's tables (as the font library unpacked them) written as a plain sfnt file: a
// header, the table records sorted by tag, each table on a four-byte boundary.
bool WriteSfnt(FT_Face face, std::string* out, std::string* why) {
  FT_ULong count = 0;
  if (FT_Sfnt_Table_Info(face, 0, nullptr, &count) != 0 || count == 0 || count > 1024) {
    *why = "its tables cannot be read";
    return false;
  }
  struct Table {
    FT_ULong tag = 0;
    std::string data;
  };
  std::vector<Table> tables;
  size_t total = 12 + 16 * count;
  bool outlinesInCff = false;
  for (FT_UInt i = 0; i < count; ++i) {
    Table t;
    FT_ULong length = 0;
    if (FT_Sfnt_Table_Info(face, i, &t.tag, &length) != 0) continue;
    total += (length + 3) & ~FT_ULong{3};
    if (total > 4 * kMostFontBytes) {
      *why = "it unpacks to more than " + std::to_string(4 * kMostFontBytes >> 20) + " MiB";
      return false;
    }
    t.data.resize(length);
    if (length > 0 && FT_Load_Sfnt_Table(face, t.tag, 0, reinterpret_cast<FT_Byte*>(t.data.data()), &length) != 0) {
      *why = "a table of it cannot be read";
      return false;
    }
    if (t.tag == FT_MAKE_TAG('C', 'F', 'F', ' ') || t.tag == FT_MAKE_TAG('C', 'F', 'F', '2')) outlinesInCff = true;
    tables.push_back(std::move(t));
  }
  std::sort(tables.begin(), tables.end(), [](const Table& a, const Table& b) { return a.tag < b.tag; });
  const size_t n = tables.size();
  std::string& file = *out;
  file.assign(12 + 16 * n, '\0');
  PutBigEndian32(&file, 0, outlinesInCff ? FT_MAKE_TAG('O', 'T', 'T', 'O') : 0x00010000u);
  PutBigEndian16(&file, 4, static_cast<uint32_t>(n));
  uint32_t power = 1, log2 = 0;
  while (power * 2 <= n) power *= 2, ++log2;
  PutBigEndian16(&file, 6, power * 16);
  PutBigEndian16(&file, 8, log2);
  PutBigEndian16(&file, 10, static_cast<uint32_t>(n * 16 - power * 16));
  size_t head = std::string::npos;
  for (size_t i = 0; i < n; ++i) {
    Table& t = tables[i];
    const size_t offset = file.size();
    if (t.tag == FT_MAKE_TAG('h', 'e', 'a', 'd') && t.data.size() >= 12) {
      head = offset;
      std::memset(t.data.data() + 8, 0, 4);  // the whole file's sum goes there, worked out last
    }
    file += t.data;
    file.append((4 - t.data.size() % 4) % 4, '\0');
    const size_t record = 12 + 16 * i;
    PutBigEndian32(&file, record, static_cast<uint32_t>(t.tag));
    PutBigEndian32(&file, record + 4, CheckSum(file, offset, t.data.size()));
    PutBigEndian32(&file, record + 8, static_cast<uint32_t>(offset));
    PutBigEndian32(&file, record + 12, static_cast<uint32_t>(t.data.size()));
  }
  if (head != std::string::npos) PutBigEndian32(&file, head + 8, 0xB1B0AFBAu - CheckSum(file, 0, file.size()));
  return true;
}

// Makes each private family unique in the process: a family one page loaded is never the
// family another page's text is mapped to.
std::atomic<uint64_t> gFamilyNumber{0};
constexpr char kOwnFamilyPrefix[] = "vyr-page-font-";

}  // namespace

std::vector<FontFaceRule> ReadFontFaces(std::string_view css) {
  std::vector<FontFaceRule> rules;
  if (!MayHoldFontFaces(css)) return rules;
  std::vector<std::string> media;
  ReadRules(css, &media, 0, &rules);
  return rules;
}

bool MayHoldFontFaces(std::string_view css) {
  for (size_t at = css.find('@'); at != std::string_view::npos; at = css.find('@', at + 1)) {
    if (StartsWithNoCase(css.substr(at + 1), "font-face")) return true;
  }
  return false;
}

bool ReadableFontFormat(const std::string& format) {
  static const char* const kReadable[] = {"",         "truetype",  "opentype",  "woff",      "woff2",
                                          "collection", "truetype-variations", "opentype-variations",
                                          "woff-variations", "woff2-variations"};
  for (const char* readable : kReadable) {
    if (format == readable) return true;
  }
  return false;
}

bool PlainFontFile(const std::string& bytes, std::string* plain, std::string* why) {
  if (bytes.size() < 12) {
    *why = "it is too short to be a font";
    return false;
  }
  const uint32_t tag = BigEndian32(reinterpret_cast<const unsigned char*>(bytes.data()));
  const bool packed = tag == FT_MAKE_TAG('w', 'O', 'F', 'F') || tag == FT_MAKE_TAG('w', 'O', 'F', '2');
  const bool sfnt = tag == 0x00010000u || tag == FT_MAKE_TAG('O', 'T', 'T', 'O') ||
                    tag == FT_MAKE_TAG('t', 'r', 'u', 'e') || tag == FT_MAKE_TAG('t', 't', 'c', 'f');
  if (!packed && !sfnt) {
    *why = "it is not a TrueType, OpenType, WOFF or WOFF2 font";
    return false;
  }
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    *why = "the font library cannot start";
    return false;
  }
  FT_Face face = nullptr;
  bool ok = false;
  if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()),
                         0, &face) != 0 ||
      face == nullptr) {
    *why = packed ? "the font library cannot read it (or does not read this packing)" : "the font library cannot read it";
  } else if (!FT_IS_SFNT(face) || face->num_glyphs <= 0) {
    *why = "it holds no glyphs";
  } else if (packed) {
    ok = WriteSfnt(face, plain, why);
  } else {
    *plain = bytes;
    ok = true;
  }
  if (face != nullptr) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return ok;
}

void SetFontNotice(std::function<void(const std::string& line)> notice) {
  std::lock_guard<std::mutex> hold(gNoticeLock);
  Notice() = std::move(notice);
}

void FontNotice(const std::string& line) {
  std::lock_guard<std::mutex> hold(gNoticeLock);
  if (Notice()) Notice()(line);
}

struct PageFonts::Config {
  FcConfig* config = nullptr;
  ~Config() {
    if (config != nullptr) FcConfigDestroy(config);
  }
};

PageFonts::PageFonts(ImageFetcher fetcher) : fetcher_(std::move(fetcher)) {}

PageFonts::~PageFonts() {
  if (context_ != nullptr) g_object_unref(context_);
  if (fontMap_ != nullptr) g_object_unref(fontMap_);
  config_.reset();
  for (const std::string& file : files_) unlink(file.c_str());
  if (!files_.empty()) rmdir(files_.front().substr(0, files_.front().rfind('/')).c_str());
}

void PageFonts::BeginDocument() {
  families_.clear();
  documentFamilies_.clear();
}

void PageFonts::Declare(const FontFaceRule& rule, const std::string& base) {
  families_[ToLowerAscii(rule.family)].push_back(Declaration{rule, base});
}

std::string PageFonts::OwnFamily(const std::string& name) {
  const std::string lower = ToLowerAscii(name);
  const auto declared = families_.find(lower);
  if (declared == families_.end()) return {};
  if (const auto known = documentFamilies_.find(lower); known != documentFamilies_.end()) return known->second;
  std::string key = lower;
  for (const Declaration& d : declared->second) {
    key += "\n" + d.base + "|" + std::to_string(d.rule.weight) + (d.rule.italic ? "i" : "n");
    for (const FontSource& s : d.rule.sources) key += "|" + std::string(s.local ? "local:" : "url:") + s.address;
  }
  auto own = ownFamilies_.find(key);
  if (own == ownFamilies_.end()) {
    std::string family = kOwnFamilyPrefix + std::to_string(++gFamilyNumber);
    bool any = false;
    for (const Declaration& d : declared->second) any = Load(d, family) || any;
    if (any && fontMap_ != nullptr) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(fontMap_));
    own = ownFamilies_.emplace(key, any ? family : std::string()).first;
  }
  documentFamilies_[lower] = own->second;
  return own->second;
}

bool PageFonts::MakeFontMap() {
  if (fontMap_ != nullptr) return true;
  config_ = std::make_unique<Config>();
  // The system's fonts as the thread's font map has them, so that the page's other text and
  // what its own faces lack are drawn as on any other page.
  config_->config = FcInitLoadConfigAndFonts();
  if (config_->config == nullptr) return false;
  fontMap_ = pango_cairo_font_map_new();
  if (!PANGO_IS_FC_FONT_MAP(fontMap_)) {
    g_object_unref(fontMap_);
    fontMap_ = nullptr;
    return false;
  }
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fontMap_), config_->config);
  context_ = MakeTextContext(fontMap_);
  return true;
}

namespace {

constexpr char kFontFolderPrefix[] = "page-fonts-";

// The font folders of processes that ended without removing theirs (a crash) are removed by the
// next process that writes fonts there.
void RemoveFoldersOfEndedProcesses(const std::string& runtime) {
  DIR* dir = opendir(runtime.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> ended;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, kFontFolderPrefix, sizeof kFontFolderPrefix - 1) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name + sizeof kFontFolderPrefix - 1, &end, 10);
    if (end == nullptr || *end != 0 || pid <= 0 || pid == getpid()) continue;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ended.push_back(runtime + "/" + name);
  }
  closedir(dir);
  for (const std::string& folder : ended) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}

}  // namespace

std::string PageFonts::WriteFontFile(const std::string& plain) {
  static std::atomic<uint64_t> fileNumber{0};
  std::string report;
  const std::string runtime = RuntimeFolder(&report);
  if (runtime.empty()) return {};
  static std::once_flag swept;
  std::call_once(swept, [&runtime] { RemoveFoldersOfEndedProcesses(runtime); });
  // One folder a process, the user's alone as the runtime folder is: the files are read back
  // by the font library, by name.
  const std::string folder = runtime + "/" + kFontFolderPrefix + std::to_string(getpid());
  const std::string path = folder + "/" + std::to_string(++fileNumber) + ".font";
  int fd = -1;
  // Another page of the process removes the folder when it goes and holds no fonts: made again.
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != ENOENT) return {};
  }
  if (fd < 0) return {};
  size_t written = 0;
  while (written < plain.size()) {
    const ssize_t n = write(fd, plain.data() + written, plain.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool ok = close(fd) == 0 && written == plain.size();
  if (!ok) {
    unlink(path.c_str());
    return {};
  }
  files_.push_back(path);
  return path;
}

std::string PageFonts::InstalledFace(const std::string& name) const {
  std::string file;
  for (const char* property : {FC_FULLNAME, FC_POSTSCRIPT_NAME}) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, property, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* found = FcFontList(config_->config, pattern, objects);
    FcChar8* path = nullptr;
    if (found != nullptr && found->nfont > 0 && FcPatternGetString(found->fonts[0], FC_FILE, 0, &path) == FcResultMatch) {
      file = reinterpret_cast<const char*>(path);
    }
    if (found != nullptr) FcFontSetDestroy(found);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    if (!file.empty()) break;
  }
  return file;
}

bool PageFonts::AddFile(const std::string& path, const Declaration& declaration, const std::string& family) {
  if (!FcConfigAppFontAddFile(config_->config, reinterpret_cast<const FcChar8*>(path.c_str()))) return false;
  FcFontSet* set = FcConfigGetFonts(config_->config, FcSetApplication);
  bool added = false;
  for (int i = 0; set != nullptr && i < set->nfont; ++i) {
    FcPattern* face = set->fonts[i];
    FcChar8* file = nullptr;
    FcChar8* name = nullptr;
    if (FcPatternGetString(face, FC_FILE, 0, &file) != FcResultMatch || path != reinterpret_cast<const char*>(file)) {
      continue;
    }
    // Faces added before under a private family keep theirs.
    if (FcPatternGetString(face, FC_FAMILY, 0, &name) == FcResultMatch &&
        std::strncmp(reinterpret_cast<const char*>(name), kOwnFamilyPrefix, sizeof kOwnFamilyPrefix - 1) == 0) {
      continue;
    }
    // The face answers to the family, weight and style the page gave it, not to those its file
    // names: a page's "Brand" in bold may be a file of any name.
    FcPatternDel(face, FC_FAMILY);
    FcPatternDel(face, FC_FAMILYLANG);
    FcPatternDel(face, FC_FULLNAME);
    FcPatternDel(face, FC_FULLNAMELANG);
    FcPatternDel(face, FC_POSTSCRIPT_NAME);
    FcPatternDel(face, FC_WEIGHT);
    FcPatternDel(face, FC_SLANT);
    FcPatternAddString(face, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddDouble(face, FC_WEIGHT, FcWeightFromOpenTypeDouble(declaration.rule.weight));
    FcPatternAddInteger(face, FC_SLANT, declaration.rule.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    added = true;
  }
  return added;
}

bool PageFonts::Load(const Declaration& declaration, const std::string& family) {
  const std::string& name = declaration.rule.family;
  if (!MakeFontMap()) {
    FontNotice("Page font \"" + name + "\" not loaded: no font configuration of the page's own can be made");
    return false;
  }
  for (const FontSource& source : declaration.rule.sources) {
    if (source.local) {
      const std::string file = InstalledFace(source.address);
      if (!file.empty() && AddFile(file, declaration, family)) return true;
      continue;
    }
    // Formats the font library does not read (Embedded OpenType, SVG fonts) are passed over:
    // a later source of the list serves.
    if (!ReadableFontFormat(source.format)) continue;
    const std::string url = PageContainer::ResolveUrl(source.address, declaration.base);
    std::string bytes;
    if (!fetcher_ || !fetcher_(url, &bytes)) {
      FontNotice("Page font \"" + name + "\" from " + url + " not loaded: it cannot be fetched");
      continue;
    }
    if (bytes.size() > kMostFontBytes) {
      FontNotice("Page font \"" + name + "\" from " + url + " refused: " + std::to_string(bytes.size()) +
                 " bytes, more than a font may hold (" + std::to_string(kMostFontBytes >> 20) + " MiB)");
      continue;
    }
    if (bytes_ + bytes.size() > kMostPageFontBytes) {
      FontNotice("Page font \"" + name + "\" from " + url + " refused: the page's fonts would pass " +
                 std::to_string(kMostPageFontBytes >> 20) + " MiB");
      continue;
    }
    std::string plain, why;
    if (!PlainFontFile(bytes, &plain, &why)) {
      FontNotice("Page font \"" + name + "\" from " + url + " cannot be read: " + why);
      continue;
    }
    bytes_ += bytes.size();
    const std::string path = WriteFontFile(plain);
    if (path.empty()) {
      FontNotice("Page font \"" + name + "\" from " + url + " not loaded: no file of it can be written");
      continue;
    }
    if (AddFile(path, declaration, family)) return true;
    FontNotice("Page font \"" + name + "\" from " + url + " cannot be read by the font configuration");
  }
  FontNotice("Page font \"" + name + "\" not loaded: none of its sources gives a font the container reads");
  return false;
}

}  // namespace platform::html::layout
