// Shell link files and desktop entries. The link layout is little-endian throughout; the
// reader follows no offset it has not checked against the block that holds it, and copies
// nothing it has not bounded first.
#include "platform/shell_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/replace_file.h"
#include "platform/text.h"

namespace platform {
namespace {

// The link object's class id as it is stored: the first three groups little-endian.
constexpr uint8_t kLinkClassId[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Bits of the header's flag word. Each of the first seven announces an optional part that follows
// the header; a part without its bit takes no space at all, so one wrong bit shifts everything
// read after it.
constexpr uint32_t kHasLinkTargetIdList = 0x1;
constexpr uint32_t kHasLinkInfo = 0x2;
constexpr uint32_t kHasName = 0x4;
constexpr uint32_t kHasRelativePath = 0x8;
constexpr uint32_t kHasWorkingDir = 0x10;
constexpr uint32_t kHasArguments = 0x20;
constexpr uint32_t kHasIconLocation = 0x40;
constexpr uint32_t kIsUnicode = 0x80;
constexpr uint32_t kForceNoLinkInfo = 0x100;

constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr uint32_t kCommonNetworkRelativeLink = 0x2;
// The header size stored in the block tells which form it has: only from 0x24 bytes on does it
// hold the two extra offsets to UTF-16 strings.
constexpr uint32_t kLinkInfoHeaderSize = 0x1C;
constexpr uint32_t kLinkInfoHeaderSizeWithUnicode = 0x24;
constexpr uint32_t kDriveFixed = 3;

// The values are put together byte by byte, so neither the alignment of the pointer nor the host's
// byte order matters. The caller must have checked that the bytes exist.
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift; a top byte of 0x80 or more shifted by 24 as
  // an int would reach the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Read64(const uint8_t* p) { return Read32(p) | (static_cast<uint64_t>(Read32(p + 4)) << 32); }

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}
// Overwrites four bytes already in the vector, for sizes and offsets known only after later data
// was appended. It does not grow the vector, so at + 3 must lie inside it.
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A terminated 1252 string at `offset` of a block; false when no terminator lies inside it.
bool AnsiStringIn(const uint8_t* block, size_t blockSize, size_t offset, std::string* out) {
  // This check comes first because blockSize - offset would wrap to a huge length for an offset
  // beyond the block.
  if (offset >= blockSize) return false;
  const void* end = std::memchr(block + offset, 0, blockSize - offset);
  if (end == nullptr) return false;
  out->assign(reinterpret_cast<const char*>(block + offset), static_cast<const uint8_t*>(end) - (block + offset));
  return true;
}

// A terminated UTF-16 string at `offset` of a block, as 1252 text.
bool WideStringIn(const uint8_t* block, size_t blockSize, size_t offset, std::string* out) {
  std::u16string wide;
  // Both bytes of a unit must lie in the block, hence at + 1. A last odd byte is ignored, and an
  // offset outside the block ends the loop at once with false.
  for (size_t at = offset; at + 1 < blockSize; at += 2) {
    char16_t c = Read16(block + at);
    if (c == 0) {
      *out = WideToAnsi(wide);
      return true;
    }
    wide.push_back(c);
  }
  return false;
}

bool Fail(std::string* error, const char* reason) {
  if (error != nullptr) *error = reason;
  return false;
}

// The link information block: the local base path, or the network share, and the suffix.
bool ParseLinkInfo(const uint8_t* block, size_t size, std::string* target, std::string* error) {
  // The offsets up to byte 27 are read below, so the 0x1C bytes must be there. The header size is
  // then held between that minimum and the block size, which also covers the reads at 28 and 32 in
  // the longer form.
  if (size < kLinkInfoHeaderSize) return Fail(error, "link information shorter than its header");
  uint32_t headerSize = Read32(block + 4);
  if (headerSize < kLinkInfoHeaderSize || headerSize > size) return Fail(error, "bad link information header size");
  uint32_t flags = Read32(block + 8);
  uint32_t localBaseOffset = Read32(block + 16);
  uint32_t networkOffset = Read32(block + 20);
  uint32_t suffixOffset = Read32(block + 24);
  bool unicode = headerSize >= kLinkInfoHeaderSizeWithUnicode;
  uint32_t localBaseOffsetUnicode = unicode ? Read32(block + 28) : 0;
  uint32_t suffixOffsetUnicode = unicode ? Read32(block + 32) : 0;

  std::string suffix;
  // The UTF-16 suffix wins when the block has one; otherwise the 1252 one is used. An offset of
  // zero means no suffix and leaves it empty.
  if (unicode && suffixOffsetUnicode != 0) {
    if (!WideStringIn(block, size, suffixOffsetUnicode, &suffix)) return Fail(error, "path suffix runs past its block");
  } else if (suffixOffset != 0 && !AnsiStringIn(block, size, suffixOffset, &suffix)) {
    return Fail(error, "path suffix runs past its block");
  }

  // A share is preferred to the local path, as a network target is the lasting name.
  if ((flags & kCommonNetworkRelativeLink) != 0) {
    // Written as a subtraction after the first comparison, so that a large offset can't wrap. All
    // offsets inside the network part count from its own start and are bounded by its own size,
    // not by the outer block's.
    if (networkOffset >= size || size - networkOffset < 0x14) return Fail(error, "network link runs past its block");
    const uint8_t* net = block + networkOffset;
    uint32_t netSize = Read32(net);
    if (netSize < 0x14 || netSize > size - networkOffset) return Fail(error, "bad network link size");
    uint32_t nameOffset = Read32(net + 8);
    std::string name;
    // A name offset beyond 0x14 shows that the network header has the additional UTF-16 offsets.
    // They are read only if the part is at least 0x1C bytes long, and a zero offset falls back to
    // the 1252 name.
    bool ok = nameOffset > 0x14 && netSize >= 0x1C && Read32(net + 0x14) != 0
                  ? WideStringIn(net, netSize, Read32(net + 0x14), &name)
                  : AnsiStringIn(net, netSize, nameOffset, &name);
    if (!ok) return Fail(error, "network name runs past its block");
    *target = suffix.empty() ? name : name + "\\" + suffix;
    return true;
  }
  // Base and suffix are joined without a separator here, unlike the network case. With neither
  // flag set the target stays as it was and the block still counts as valid.
  if ((flags & kVolumeIdAndLocalBasePath) != 0) {
    std::string base;
    bool ok = unicode && localBaseOffsetUnicode != 0 ? WideStringIn(block, size, localBaseOffsetUnicode, &base)
                                                     : AnsiStringIn(block, size, localBaseOffset, &base);
    if (!ok) return Fail(error, "local base path runs past its block");
    *target = base + suffix;
  }
  return true;
}

void PutAnsiZ(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

void PutCountedWide(std::vector<uint8_t>& out, const std::string& text) {
  std::u16string wide = AnsiToWide(text);
  // The length is stored in 16 bits, so longer text is cut to 65535 units; otherwise the count and
  // the units written would disagree and the reader would lose its place.
  if (wide.size() > 0xFFFF) wide.resize(0xFFFF);
  Put16(out, static_cast<uint32_t>(wide.size()));
  for (char16_t c : wide) Put16(out, c);
}

// Builds the block with a zeroed header and fills in each offset as the part it points to is
// appended, taking out.size() as that offset. Only the 1252 strings are written, so ParseLinkInfo
// takes its short-header path when it reads the block back.
std::vector<uint8_t> LinkInfoBytes(const std::string& target) {
  std::vector<uint8_t> out(kLinkInfoHeaderSize, 0);
  Set32(out, 4, kLinkInfoHeaderSize);
  if (target.size() > 2 && target[0] == '\\' && target[1] == '\\') {
    // "\\server\share" is the network name; the rest is the suffix.
    size_t share = target.find('\\', 2);
    // For "\\srv\pub\dir\a.txt", share is 5 and rest is 9, giving the name "\\srv\pub" and the
    // suffix "dir\a.txt". The separator between them is dropped here, and ParseLinkInfo puts it
    // back.
    size_t rest = share == std::string::npos ? std::string::npos : target.find('\\', share + 1);
    std::string name = target.substr(0, rest);
    std::string suffix = rest == std::string::npos ? "" : target.substr(rest + 1);
    Set32(out, 8, kCommonNetworkRelativeLink);
    Set32(out, 20, static_cast<uint32_t>(out.size()));
    std::vector<uint8_t> net;
    Put32(net, 0);     // size, set below
    Put32(net, 0);     // no device name, no provider type
    Put32(net, 0x14);  // network name right after this header
    Put32(net, 0);
    Put32(net, 0);
    PutAnsiZ(net, name);
    // The size is patched in before the part is copied into the block; a later change to net would
    // not reach the copy.
    Set32(net, 0, static_cast<uint32_t>(net.size()));
    out.insert(out.end(), net.begin(), net.end());
    Set32(out, 24, static_cast<uint32_t>(out.size()));
    PutAnsiZ(out, suffix);
  } else {
    Set32(out, 8, kVolumeIdAndLocalBasePath);
    Set32(out, 12, static_cast<uint32_t>(out.size()));
    // A fixed drive with no serial and an empty label: readers need the volume to be present,
    // not to match, as the path is the target's name.
    Put32(out, 0x11);
    // The 0x11 bytes are four 32-bit fields and one byte of label, the label starting at 0x10.
    // With the volume at offset 28, the base path therefore begins at 45.
    Put32(out, kDriveFixed);
    Put32(out, 0);
    Put32(out, 0x10);
    out.push_back(0);
    Set32(out, 16, static_cast<uint32_t>(out.size()));
    PutAnsiZ(out, target);
    Set32(out, 24, static_cast<uint32_t>(out.size()));
    out.push_back(0);  // empty suffix
  }
  // The total can be set only now that all parts are appended. It counts the whole block, its own
  // four bytes included, which is what ParseShellLink skips by.
  Set32(out, 0, static_cast<uint32_t>(out.size()));
  return out;
}

// Splits at either slash and drops empty segments, so leading, doubled and trailing separators
// vanish: "\\srv\pub\" gives "srv" and "pub".
std::vector<std::string> PathSegments(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool NeedsExecQuoting(const std::string& arg) {
  // An empty argument needs quotes to survive as "" in the Exec line; unquoted, it would disappear
  // between two spaces.
  if (arg.empty()) return true;
  return arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
}

// Escapes in a single pass over the input, so the backslashes it adds are not escaped again. A
// line feed must not get through raw, since it would end the entry's line and start another key.
std::string EscapeEntryValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool ParseShellLink(const uint8_t* data, size_t size, ShellLinkFields* out, std::string* error) {
  // Walks the optional parts in their stored order with `at` as the cursor. Since `at` stays at or
  // below size, each test can compare with size - at without wrapping.
  if (data == nullptr || out == nullptr) return Fail(error, "no data");
  if (size < kShellLinkHeaderSize) return Fail(error, "shorter than the link header");
  if (Read32(data) != kShellLinkHeaderSize) return Fail(error, "wrong header size");
  if (std::memcmp(data + 4, kLinkClassId, sizeof kLinkClassId) != 0) return Fail(error, "wrong class id");
  // Everything is gathered in a local object and moved to *out at the very end, so a file rejected
  // halfway leaves the caller's fields untouched.
  ShellLinkFields fields;
  uint32_t flags = Read32(data + 20);
  fields.fileAttributes = Read32(data + 24);
  fields.creationTime = Read64(data + 28);
  fields.accessTime = Read64(data + 36);
  fields.writeTime = Read64(data + 44);
  fields.fileSize = Read32(data + 52);
  fields.iconIndex = static_cast<int32_t>(Read32(data + 56));
  fields.showCommand = Read32(data + 60);
  fields.hotKey = Read16(data + 64);
  size_t at = kShellLinkHeaderSize;

  // The item list is stepped over, not interpreted; the target comes from the link information
  // alone. Its stored length leaves out the two length bytes, hence 2 + listSize.
  if ((flags & kHasLinkTargetIdList) != 0) {
    if (size - at < 2) return Fail(error, "item id list runs past the end");
    size_t listSize = Read16(data + at);
    if (size - at - 2 < listSize) return Fail(error, "item id list runs past the end");
    at += 2 + listSize;
  }
  if ((flags & kHasLinkInfo) != 0 && (flags & kForceNoLinkInfo) == 0) {
    if (size - at < 4) return Fail(error, "link information runs past the end");
    size_t infoSize = Read32(data + at);
    if (infoSize < 4 || size - at < infoSize) return Fail(error, "link information runs past the end");
    // The block is parsed within its own stated size, so an offset in it can't reach the strings
    // that follow, even where the file itself is longer.
    if (!ParseLinkInfo(data + at, infoSize, &fields.targetPath, error)) return false;
    at += infoSize;
  } else if ((flags & kHasLinkInfo) != 0) {
    // Present but to be ignored: skip it by its size.
    if (size - at < 4 || Read32(data + at) > size - at) return Fail(error, "link information runs past the end");
    at += Read32(data + at);
  }

  // The strings carry no tag in the file, only a length, so the order of this table is the file's
  // order and must match the order in SerializeShellLink.
  struct StringField {
    uint32_t flag;
    std::string* text;
  } strings[] = {{kHasName, &fields.description},
                 {kHasRelativePath, &fields.relativePath},
                 {kHasWorkingDir, &fields.workingDirectory},
                 {kHasArguments, &fields.arguments},
                 {kHasIconLocation, &fields.iconLocation}};
  bool unicode = (flags & kIsUnicode) != 0;
  for (const StringField& s : strings) {
    if ((flags & s.flag) == 0) continue;
    if (size - at < 2) return Fail(error, "string data runs past the end");
    size_t count = Read16(data + at);
    at += 2;
    // The stored count is in characters, not bytes: a count of 10 takes 20 bytes in a Unicode link
    // and 10 in a 1252 one.
    size_t bytes = unicode ? count * 2 : count;
    if (size - at < bytes) return Fail(error, "string data runs past the end");
    if (unicode) {
      std::u16string wide(count, u'\0');
      for (size_t i = 0; i < count; i++) wide[i] = Read16(data + at + 2 * i);
      *s.text = WideToAnsi(wide);
    } else {
      s.text->assign(reinterpret_cast<const char*>(data + at), count);
    }
    // A text is a name: it ends at an embedded terminator.
    s.text->resize(std::strlen(s.text->c_str()));
    // The cursor moves by the stored length, not by the length of the text kept, so an embedded
    // terminator does not shift the next field.
    at += bytes;
  }
  *out = std::move(fields);
  return true;
}

std::vector<uint8_t> SerializeShellLink(const ShellLinkFields& fields) {
  // Strings are written as UTF-16, so this bit is set even when no string follows. The other bits
  // come from the same emptiness tests that decide below what is written, keeping flags and
  // content in step.
  uint32_t flags = kIsUnicode;
  if (!fields.targetPath.empty()) flags |= kHasLinkInfo;
  if (!fields.description.empty()) flags |= kHasName;
  if (!fields.relativePath.empty()) flags |= kHasRelativePath;
  if (!fields.workingDirectory.empty()) flags |= kHasWorkingDir;
  if (!fields.arguments.empty()) flags |= kHasArguments;
  if (!fields.iconLocation.empty()) flags |= kHasIconLocation;

  std::vector<uint8_t> out;
  Put32(out, kShellLinkHeaderSize);
  out.insert(out.end(), kLinkClassId, kLinkClassId + sizeof kLinkClassId);
  Put32(out, flags);
  Put32(out, fields.fileAttributes);
  Put64(out, fields.creationTime);
  Put64(out, fields.accessTime);
  Put64(out, fields.writeTime);
  Put32(out, fields.fileSize);
  Put32(out, static_cast<uint32_t>(fields.iconIndex));
  Put32(out, fields.showCommand);
  Put16(out, fields.hotKey);
  // These ten reserved bytes bring the header from 66 to 76 bytes, where the link information or
  // the first string begins.
  Put16(out, 0);  // reserved
  Put32(out, 0);
  Put32(out, 0);
  if ((flags & kHasLinkInfo) != 0) {
    std::vector<uint8_t> info = LinkInfoBytes(fields.targetPath);
    out.insert(out.end(), info.begin(), info.end());
  }
  for (const std::string* text : {&fields.description, &fields.relativePath, &fields.workingDirectory,
                                  &fields.arguments, &fields.iconLocation}) {
    if (!text->empty()) PutCountedWide(out, *text);
  }
  Put32(out, 0);  // no extra data: the terminal block
  return out;
}

std::string RelativeWindowsPath(const std::string& folder, const std::string& target) {
  std::vector<std::string> from = PathSegments(folder);
  std::vector<std::string> to = PathSegments(target);
  // The first segment is the drive ("C:"), or with the second the share: both must match.
  size_t root = target.rfind("\\\\", 0) == 0 ? 2 : 1;
  // The target needs at least one segment below the drive or share. An empty result means there is
  // no relative path, for example between "C:" and "D:".
  if (from.size() < root || to.size() <= root) return "";
  size_t common = 0;
  while (common < from.size() && common < to.size() && EqualsNoCase(from[common], to[common])) common++;
  if (common < root) return "";
  std::string out;
  // One step up for each folder segment not shared. From "C:\a\b" to "C:\a\c\x.txt", two segments
  // match and the result is "..\c\x.txt"; a file directly in the folder becomes ".\x.txt".
  for (size_t i = common; i < from.size(); i++) out += "..\\";
  if (out.empty()) out = ".\\";
  for (size_t i = common; i < to.size(); i++) out += to[i] + (i + 1 < to.size() ? "\\" : "");
  return out;
}

std::vector<std::string> SplitWindowsCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  std::string current;
  // inArg is kept apart from current so that a bare "" still yields an empty argument, while a run
  // of blanks yields none.
  bool inArg = false, quoted = false;
  size_t i = 0;
  while (i < commandLine.size()) {
    char c = commandLine[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (inArg) args.push_back(current);
      current.clear();
      inArg = false;
      i++;
      continue;
    }
    inArg = true;
    if (c == '\\') {
      // Backslashes are special only in front of a quote. Half of them are kept, and an odd one
      // makes the quote literal: three and a quote give \". After an even number the quote is left
      // in place, and the next round treats it as an opening or closing one. Elsewhere, as in
      // C:\dir, all are kept.
      size_t slashes = 0;
      while (i < commandLine.size() && commandLine[i] == '\\') slashes++, i++;
      if (i < commandLine.size() && commandLine[i] == '"') {
        current.append(slashes / 2, '\\');
        if (slashes % 2 == 1) current.push_back('"'), i++;
      } else {
        current.append(slashes, '\\');
      }
      continue;
    }
    if (c == '"') {
      if (quoted && i + 1 < commandLine.size() && commandLine[i + 1] == '"') {
        current.push_back('"');  // "" inside quotes is a quote
        i += 2;
        continue;
      }
      quoted = !quoted;
      i++;
      continue;
    }
    current.push_back(c);
    i++;
  }
  // Text that ends without a blank is the last argument; an unclosed quote simply runs to the end.
  if (inArg) args.push_back(current);
  return args;
}

std::string DesktopEntryText(const DesktopEntry& entry) {
  std::string exec;
  for (const std::string& arg : entry.exec) {
    std::string quoted;
    // Decided on the raw argument, before any escaping. A percent sign alone needs no quotes, but
    // it is doubled in quoted and unquoted arguments alike.
    bool quote = NeedsExecQuoting(arg);
    for (char c : arg) {
      if (c == '%') {
        quoted += "%%";  // never a field code
      } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
        quoted.push_back('\\');
        quoted.push_back(c);
      } else {
        quoted.push_back(c);
      }
    }
    // An empty first argument has already put "" into exec, so this test does not lose the
    // separator after it.
    if (!exec.empty()) exec.push_back(' ');
    exec += quote ? "\"" + quoted + "\"" : quoted;
  }
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + EscapeEntryValue(entry.name) + "\n";
  // The string escapes apply after the Exec quoting, so a backslash inside quotes is doubled twice.
  text += "Exec=" + EscapeEntryValue(exec) + "\n";
  if (!entry.path.empty()) text += "Path=" + EscapeEntryValue(entry.path) + "\n";
  if (!entry.icon.empty()) text += "Icon=" + EscapeEntryValue(entry.icon) + "\n";
  if (!entry.comment.empty()) text += "Comment=" + EscapeEntryValue(entry.comment) + "\n";
  return text;
}

bool WriteDesktopEntry(const std::string& linuxPath, const DesktopEntry& entry) {
  std::string text = DesktopEntryText(entry);
  // The mode is changed only after the new content is in place, because the replacement keeps the
  // old file's mode. If chmod fails, the result is false although the new entry has already been
  // written.
  if (!ReplaceHostFile(linuxPath, text.data(), text.size())) return false;
  // Desktops start only entries that may be run.
  return chmod(linuxPath.c_str(), 0755) == 0;
}

}  // namespace platform
