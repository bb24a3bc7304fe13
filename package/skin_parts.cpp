// Window parts of Drova classes (see skin_parts.h). Values come from definitions that an
// application wrote: numbers are read with bounds, texts are copied, image files are only
// read through the VFS-aware reader, never interpreted here.
#include "package/skin_parts.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "package/paths.h"
#include "package/plog.h"
#include "package/vfs.h"

namespace vyr::package {

namespace {

// Image files beyond this are refused: a window part is a picture, not a payload.
constexpr size_t kMaxImageBytes = 32u << 20;

std::string Key(std::string_view prefix, std::string_view suffix) {
  std::string k = "#class.";
  k += prefix;
  if (!suffix.empty()) {
    k += '.';
    k += suffix;
  }
  return k;
}

bool Exists(const DefsRecord& defs, std::string_view prefix, std::string_view suffix = {}) {
  return DefsHasEntry(defs, Key(prefix, suffix));
}

std::optional<std::string> Text(const DefsRecord& defs, std::string_view prefix, std::string_view suffix) {
  return DefsGetValue(defs, Key(prefix, suffix));
}

int32_t Clamped(double v) {
  if (!(v == v)) return 0;  // not a number
  if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(v);  // truncated toward zero
}

// The definitions' integer syntax over a copy of at most 260 characters: an optional sign,
// then a decimal real when a '.' is present (truncated), "0x" or a bare 'x' for hexadecimal,
// a leading '0' for octal, otherwise decimal. The sign applies last; out-of-range values
// are clamped, never wrapped.
int32_t Integer(const std::string& value) {
  std::string cut = value.substr(0, 260);
  const char* p = cut.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  double magnitude;
  if (std::strchr(p, '.')) {
    magnitude = std::strtod(p, nullptr);
  } else {
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      p += 2;
      base = 16;
    } else if (*p == 'x' || *p == 'X') {
      p += 1;
      base = 16;
    } else if (*p == '0') {
      base = 8;
    }
    // A sign after the prefix is not part of the syntax.
    magnitude = (*p == '-' || *p == '+') ? 0 : static_cast<double>(std::strtoull(p, nullptr, base));
  }
  return Clamped(negative ? -magnitude : magnitude);
}

void ReadInteger(const DefsRecord& defs, std::string_view prefix, std::string_view suffix, int32_t* out) {
  if (auto v = Text(defs, prefix, suffix)) *out = Integer(*v);
}

bool ReadPair(const std::string& text, int32_t* x, int32_t* y) {
  const char* p = text.c_str();
  char* end = nullptr;
  long a = std::strtol(p, &end, 10);
  if (end == p) return false;
  p = end;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != ',') return false;
  ++p;
  long b = std::strtol(p, &end, 10);
  if (end == p) return false;
  *x = static_cast<int32_t>(a);
  *y = static_cast<int32_t>(b);
  return true;
}

void ReadFont(const DefsRecord& defs, const std::string& prefix, SkinFont* font) {
  if (!Exists(defs, prefix)) return;
  font->defined = true;
  if (auto v = Text(defs, prefix, "face")) font->face = *v;
  auto h = Text(defs, prefix, "height");
  font->height = h ? Integer(*h) : 0;
  auto w = Text(defs, prefix, "weight");
  font->weight = w ? Integer(*w) : 0;
  auto a = Text(defs, prefix, "alignment");
  font->alignment = a ? a->substr(0, 260) : std::string();
}

void ReadImage(const DefsRecord& defs, const std::string& prefix, SkinImage* image) {
  if (!Exists(defs, prefix)) return;
  image->defined = true;
  if (auto v = Text(defs, prefix, "file")) {
    if (*v != image->file) image->bitmap.reset();
    image->file = *v;
  }
  ReadInteger(defs, prefix, "offset.left", &image->offsetLeft);
  ReadInteger(defs, prefix, "offset.top", &image->offsetTop);
  ReadInteger(defs, prefix, "height", &image->height);
  ReadInteger(defs, prefix, "width", &image->width);
  ReadInteger(defs, prefix, "index", &image->index);
  if (auto v = Text(defs, prefix, "alignment")) image->alignment = v->substr(0, 260);
  if (auto v = Text(defs, prefix, "position")) {
    image->alignment.clear();
    image->hasPosition = ReadPair(*v, &image->positionX, &image->positionY);
  }
  if (auto v = Text(defs, prefix, "area")) image->area = *v;
  if (auto v = Text(defs, prefix, "mask.file")) image->maskFile = *v;
  if (auto v = Text(defs, prefix, "property")) image->stateRelative = v->find("staterelative") != std::string::npos;
}

void ReadLabel(const DefsRecord& defs, const std::string& prefix, SkinLabel* label) {
  label->defined = Exists(defs, prefix);
  if (!label->defined) return;
  // Kept in UTF-8 like every definitions text; the painter converts what it draws.
  if (auto v = Text(defs, prefix, "text")) label->text = *v;
  auto c = Text(defs, prefix, "color");
  label->hasColor = c.has_value();
  if (c) label->color = ParseColorValue(*c);
  auto a = Text(defs, prefix, "area");
  label->hasArea = a.has_value();
  if (a) label->area = *a;
}

// The path part of an image description: up to the first comma outside quotes, quotes
// removed, macros expanded and protocol roots resolved.
std::string ImageSpecPath(const std::string& spec) {
  bool quoted = false;
  size_t end = spec.size();
  for (size_t i = 0; i < spec.size(); ++i) {
    if (spec[i] == '"') quoted = !quoted;
    else if (spec[i] == ',' && !quoted) {
      end = i;
      break;
    }
  }
  std::string path = Unquote(Trim(std::string_view(spec).substr(0, end)));
  path = DefsExpandMacros(path, 8);
  VYRResolvePath(&path, nullptr);
  return path;
}

// A virtual file, or a regular file of a picture's size. A definition may name anything:
// a device or a pipe would be read without end, a huge file would be read whole first.
bool ReadableImageFile(const std::string& path) {
  if (IsVirtualFile(path)) return true;
  std::error_code ec;
  std::string host = ToHostPath(path);
  if (!std::filesystem::is_regular_file(host, ec) || ec) return false;
  uintmax_t size = std::filesystem::file_size(host, ec);
  return !ec && size <= kMaxImageBytes;
}

void LoadImage(SkinImage* image) {
  if (image->bitmap || image->file.empty()) return;
  std::string path = ImageSpecPath(image->file);
  auto bitmap = std::make_shared<SkinBitmap>();
  bitmap->path = path;
  if (path.empty() || IsWebAddress(path) || !ReadableImageFile(path) || !ReadWholeFile(path, &bitmap->bytes) ||
      bitmap->bytes.empty() ||
      bitmap->bytes.size() > kMaxImageBytes) {
    Log("SKINLoadImage: Unable to load \"%s\", Size: %d", path.c_str(), 0);
    return;
  }
  image->bitmap = std::move(bitmap);
}

}  // namespace

uint32_t ParseColorValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '#') ++i;
  std::string rest(text.substr(i));
  if (StartsWithNoCase(rest, "transparent")) return 0;
  unsigned long value = std::strtoul(rest.c_str(), nullptr, 16);
  uint32_t v = static_cast<uint32_t>(value);
  if (rest.size() < 7) v = 0xFF000000u | (v & 0x00FFFFFFu);
  return v;
}

bool SKINReadWindowParts(const DefsRecord& defs, SkinWindowParts* parts) {
  if (!parts) return false;
  ReadImage(defs, "image", &parts->image);
  ReadImage(defs, "imagelist", &parts->imageList);
  ReadImage(defs, "overlay", &parts->overlay);
  ReadLabel(defs, "label", &parts->label);
  if (Exists(defs, "title")) {
    SkinTitle& t = parts->title;
    t.defined = true;
    if (Exists(defs, "title.active")) {
      if (auto v = Text(defs, "title.active", "color.fore")) t.activeFore = ParseColorValue(*v);
      if (auto v = Text(defs, "title.active", "color.back")) t.activeBack = ParseColorValue(*v);
    }
    if (Exists(defs, "title.inactive")) {
      if (auto v = Text(defs, "title.inactive", "color.fore")) t.inactiveFore = ParseColorValue(*v);
      if (auto v = Text(defs, "title.inactive", "color.back")) t.inactiveBack = ParseColorValue(*v);
    }
    ReadFont(defs, "title.font", &t.font);
    if (auto v = Text(defs, "title", "position")) t.position = *v;
    auto a = Text(defs, "title", "alignment");
    t.alignment = a ? a->substr(0, 260) : std::string("leftcenter");
  }
  return true;
}

bool SKINLoadImages(SkinWindowParts* parts) {
  if (!parts) return false;
  LoadImage(&parts->image);
  LoadImage(&parts->imageList);
  LoadImage(&parts->overlay);
  return true;
}

bool SKINCopyWindowParts(SkinWindowParts* target, const SkinWindowParts* source) {
  if (!target || !source) return false;
  if (source->image.bitmap) target->image = source->image;
  if (source->imageList.bitmap) target->imageList = source->imageList;
  if (source->overlay.bitmap) target->overlay = source->overlay;
  if (source->label.defined) target->label = source->label;
  return true;
}

}  // namespace vyr::package
