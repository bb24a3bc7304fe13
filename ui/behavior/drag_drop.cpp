// Drag and drop data: the answer parser, the data object's formats, and the file-list and
// file-descriptor blocks written field by field (little-endian, the sizes the formats give).
#include "ui/behavior/drag_drop.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/runtime/scanner.h"
#include "core/runtime/strings.h"
#include "platform/html/document/dom.h"
#include "platform/text.h"

namespace vyr::ui {

namespace {

// The string helpers work in place on NUL-terminated characters, so the text is copied into a
// buffer of its own, which lives until the result string is built.
std::string TrimUnquote(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  return UnquoteString(TrimString(buffer.data()));
}

// Writes four bytes from `at`, low byte first whatever the host's byte order: 20 becomes 14 00 00
// 00. Nothing is checked here, so the caller's block must already reach `at + 4`.
void PutU32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The counterpart of PutU32, equally unchecked: both block readers test the size before they call
// it.
uint32_t GetU32(const std::vector<uint8_t>& in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[at + i]) << (8 * i);
  return v;
}

}  // namespace

// Splits at the first two commas outside quotes and skips the field between them: `2, 0,
// "notes<hello>"` gives kind 2, name `notes` and data `hello`.
DragRequest ParseDragStartAnswer(const std::string& answer) {
  DragRequest out;
  if (answer.empty()) return out;
  const char* text = answer.c_str();
  const char* first = FindUnquotedChar(",", text, true, true);
  if (first == nullptr) return out;
  out.start = true;
  // A field without a leading number gives kind 0. The drag still counts as started, because
  // `start` depends only on the first comma, but the switch below leaves its data empty.
  out.kind = std::atoi(TrimUnquote(std::string(text, first)).c_str());
  const char* second = FindUnquotedChar(",", first + 1, true, true);
  if (second == nullptr) return out;  // a drag with no name and no data
  const std::string data = TrimUnquote(second + 1);
  switch (out.kind) {
    case kDragKindFiles: {
      // Enclosed in quotes, only a quote, a comma and a quote in a row separate two names.
      const std::string enclosed = "\"" + data + "\"";
      // `at` walks inside `enclosed`, which must stay unchanged through the loop. Data
      // `a.txt","b.txt` becomes two names, while `a,b.txt` stays one because its comma is inside
      // the added quotes.
      const char* at = enclosed.c_str();
      while (true) {
        const char* comma = FindUnquotedChar(",", at, true, true);
        const std::string piece = TrimUnquote(comma != nullptr ? std::string(at, comma) : std::string(at));
        // The first name that does not fit ends the list; the names before it are kept, and later,
        // shorter ones are not tried.
        if (out.data.size() + piece.size() + 1 >= kDragFileListMax) break;  // the list's end NUL must fit
        out.data += piece;
        out.data += '\0';
        if (comma == nullptr) break;
        at = comma + 1;
      }
      break;
    }
    case kDragKindNamedText: {
      // The last '<' divides name from text, so `a<b<c>` gives name `a<b` and text `c`. Without a
      // '<' the name stays unset, not empty, and DragData then offers no descriptor.
      const size_t lt = data.rfind('<');
      if (lt != std::string::npos) {
        out.name = data.substr(0, lt);
        std::string rest = data.substr(lt + 1);
        // Drops every '>' in the text, not just the closing one: `1>2>` becomes `12`.
        rest.erase(std::remove(rest.begin(), rest.end(), '>'), rest.end());
        out.data = rest;
      } else {
        out.data = data;
      }
      break;
    }
    case kDragKindText:
      out.data = data;
      break;
    default:
      break;
  }
  return out;
}

// Empty names are kept, unlike in ReadFileListBlock, where one ends the list. A tail without its
// NUL is dropped.
std::vector<std::string> DragFileNames(const std::string& list) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < list.size()) {
    const size_t end = list.find('\0', pos);
    if (end == std::string::npos) break;
    names.push_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  return names;
}

std::vector<uint8_t> BuildFileListBlock(const std::string& list, int32_t cursorX, int32_t cursorY) {
  // The block is zero-filled, so its last byte already is the NUL that ends the list: two
  // one-letter names take 4 bytes and make a block of 25.
  std::vector<uint8_t> block(20 + list.size() + 1, 0);
  PutU32(&block, 0, 20);
  PutU32(&block, 4, static_cast<uint32_t>(cursorX));
  PutU32(&block, 8, static_cast<uint32_t>(cursorY));
  PutU32(&block, 12, 1);
  PutU32(&block, 16, 0);
  std::memcpy(block.data() + 20, list.data(), list.size());
  return block;
}

// On false, `names` keeps what was read before the failure; DropArguments ignores the result and
// uses those names.
bool ReadFileListBlock(const std::vector<uint8_t>& block, std::vector<std::string>* names) {
  names->clear();
  if (block.size() < 20) return false;
  const uint32_t offset = GetU32(block, 0);
  const bool wide = GetU32(block, 16) != 0;
  if (offset < 20 || offset >= block.size()) return false;
  size_t pos = offset;
  while (true) {
    if (wide) {
      std::u16string name;
      while (pos + 1 < block.size() && (block[pos] != 0 || block[pos + 1] != 0)) {
        name += static_cast<char16_t>(block[pos] | (block[pos + 1] << 8));
        pos += 2;
      }
      // The loop above stops at a zero pair or when fewer than two bytes remain; this tells the
      // two apart before `pos` moves on.
      if (pos + 1 >= block.size()) return false;  // no terminator inside the block
      pos += 2;
      if (name.empty()) return true;
      names->push_back(platform::html::Utf16ToUtf8(name));
    } else {
      // These names are taken byte for byte, whereas wide ones are converted to UTF-8.
      const auto end = std::find(block.begin() + static_cast<std::ptrdiff_t>(pos), block.end(), 0);
      if (end == block.end()) return false;
      std::string name(block.begin() + static_cast<std::ptrdiff_t>(pos), end);
      pos = static_cast<size_t>(end - block.begin()) + 1;
      if (name.empty()) return true;
      names->push_back(std::move(name));
    }
  }
}

std::vector<uint8_t> BuildFileDescriptorBlock(const std::string& name) {
  std::vector<uint8_t> block(kFileDescriptorBlockSize, 0);
  PutU32(&block, 0, 1);
  // The name field is the block's last 260 bytes (76 + 260 = 336). Copying at most 259 leaves its
  // final byte zero, so the name is always terminated.
  std::memcpy(block.data() + 76, name.data(), std::min(name.size(), kFileDescriptorNameMax));
  return block;
}

std::string ReadFileDescriptorName(const std::vector<uint8_t>& block) {
  // The size test must come first, as GetU32 would otherwise read past a short block.
  if (block.size() < kFileDescriptorBlockSize || GetU32(block, 0) < 1) return {};
  const auto begin = block.begin() + 76;
  // Without a NUL in the field, all 260 bytes are the name.
  const auto end = std::find(begin, begin + 260, 0);
  return std::string(begin, end);
}

std::string NamedTextDropValue(const std::string* descriptorName, const std::string& text) {
  std::string value;
  if (descriptorName != nullptr) {
    std::string name = descriptorName->substr(0, kDropValueMax);
    // The search runs on a lowered copy, but the cut is made in the original, which keeps its
    // case. Everything from the match on goes: `Notes.URL` with text `abc` gives `Notes<abc>`.
    const size_t url = platform::ToLowerAscii(name).find(".url");
    if (url != std::string::npos) name.erase(url);
    value = name + "<" + text + ">";
  } else {
    value = text;
  }
  // The limit covers name, brackets and text together, so a long text loses its end and the
  // closing '>'.
  if (value.size() > kDropValueMax) value.resize(kDropValueMax);
  return value;
}

DragData::DragData(const DragRequest& request, int32_t cursorX, int32_t cursorY)
    : kind_(request.kind), name_(request.name), data_(request.data), cursorX_(cursorX), cursorY_(cursorY) {}

bool DragData::Offers(uint32_t format) const {
  return (kind_ == kDragKindText && format == kClipboardText) ||
         (kind_ == kDragKindNamedText && format == kClipboardDragText) ||
         (kind_ == kDragKindFiles && format == kClipboardFileList) ||
         (name_.has_value() && format == kClipboardFileDescriptor);
}

std::optional<std::vector<uint8_t>> DragData::Get(uint32_t format) const {
  // This test also guards the `*name_` below: the descriptor is offered only when a name is set.
  if (!Offers(format)) return std::nullopt;
  if (format == kClipboardFileDescriptor) return BuildFileDescriptorBlock(*name_);
  if (format == kClipboardFileList) return BuildFileListBlock(data_, cursorX_, cursorY_);
  // The text and its NUL (an empty text when the answer gave none).
  std::vector<uint8_t> bytes(data_.begin(), data_.end());
  bytes.push_back(0);
  return bytes;
}

int32_t AcceptedDropKind(const DragData& data, uint32_t acceptedKinds) {
  if (data.Offers(kClipboardFileList)) return (acceptedKinds & 0x1) ? kDragKindFiles : 0;
  int32_t candidate = 0;
  if (data.Offers(kClipboardDragText)) {
    candidate = kDragKindNamedText;
  } else if (data.Offers(kClipboardText)) {
    candidate = kDragKindText;
  } else {
    return 0;
  }
  // The kind numbers double as mask bits, and only the mask's low byte counts: named text (2)
  // passes mask 6 but not mask 5.
  return (acceptedKinds & 0xFF & static_cast<uint32_t>(candidate)) ? candidate : 0;
}

// Reads the data back through the clipboard formats, so their limits apply: a text ends at its
// first NUL, and a descriptor name has at most 259 bytes. Both text kinds give exactly one
// argument, perhaps empty; files give one per name, and other kinds none.
std::vector<std::string> DropArguments(const DragData& data, int32_t kind) {
  auto text = [](const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
  };
  switch (kind) {
    case kDragKindFiles: {
      std::vector<std::string> names;
      auto block = data.Get(kClipboardFileList);
      if (block) ReadFileListBlock(*block, &names);
      for (std::string& n : names) n = n.substr(0, 259);  // a 260-character buffer per name
      return names;
    }
    case kDragKindText: {
      auto bytes = data.Get(kClipboardText);
      return {bytes ? text(*bytes) : std::string()};
    }
    case kDragKindNamedText: {
      auto bytes = data.Get(kClipboardDragText);
      const std::string body = bytes ? text(*bytes) : std::string();
      auto descriptor = data.Get(kClipboardFileDescriptor);
      if (descriptor) {
        const std::string name = ReadFileDescriptorName(*descriptor);
        return {NamedTextDropValue(&name, body)};
      }
      return {NamedTextDropValue(nullptr, body)};
    }
    default:
      return {};
  }
}

}  // namespace vyr::ui
