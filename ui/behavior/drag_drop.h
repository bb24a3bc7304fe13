// The data of drag and drop between pages: what a dragging page's answer to "VYROnDragStart"
// asks to drag (files, a named text, a plain text), the data object that offers it in the
// clipboard formats a drop target requests, the file-list (DROPFILES) and file-descriptor
// blocks byte for byte, and what a receiving page gets from a drop. Every buffer is bounded;
// data that is missing is handed out as empty, never read from nowhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vyr::ui {

constexpr uint32_t kClipboardText = 1;        // CF_TEXT
constexpr uint32_t kClipboardFileList = 15;   // CF_HDROP
constexpr uint32_t kClipboardDragText = 0xC0E1;        // the container's named text
constexpr uint32_t kClipboardFileDescriptor = 0xC0E2;  // the name that goes with it
constexpr uint32_t kDragKindFiles = 1, kDragKindNamedText = 2, kDragKindText = 4;

constexpr size_t kDragFileListMax = 0x40001;    // bytes of a dragged file list
constexpr size_t kFileDescriptorBlockSize = 336;
constexpr size_t kFileDescriptorNameMax = 259;  // characters before the NUL
constexpr size_t kDropValueMax = 2048;

// What an answer to "VYROnDragStart" ("TYPE, X, DATA") asks for. `start` is false when no drag
// may start (no comma, an empty answer). A type-1 data holds the names, each with its NUL.
struct DragRequest {
  bool start = false;
  int32_t kind = 0;
  std::optional<std::string> name;
  std::string data;
};
DragRequest ParseDragStartAnswer(const std::string& answer);
// The names of a kind-1 data (each ended by its NUL).
std::vector<std::string> DragFileNames(const std::string& list);

// The DROPFILES block of a file list (names each with its NUL): offset 20, the cursor
// position, the non-client flag 1, ANSI names, then the names and one more NUL.
std::vector<uint8_t> BuildFileListBlock(const std::string& list, int32_t cursorX, int32_t cursorY);
// The names of a dropped file-list block, ANSI or wide (UTF-16) names; false for a block
// whose offset or names do not fit in it.
bool ReadFileListBlock(const std::vector<uint8_t>& block, std::vector<std::string>* names);
// The 336-byte descriptor block holding one descriptor with only the name (cut to 259).
std::vector<uint8_t> BuildFileDescriptorBlock(const std::string& name);
// The name of a descriptor block; empty for a block too short or without a descriptor.
std::string ReadFileDescriptorName(const std::vector<uint8_t>& block);

// What the receiving page gets for a dropped named text: the descriptor's name cut at its
// first ".url" (any case), then '<', the text and '>'; without a name, the text. At most
// 2048 characters.
std::string NamedTextDropValue(const std::string* descriptorName, const std::string& text);

// The dragged data as a drop target asks for it, by clipboard format.
class DragData {
 public:
  DragData(const DragRequest& request, int32_t cursorX, int32_t cursorY);
  int32_t Kind() const { return kind_; }
  // Whether the format is offered (only through global memory).
  bool Offers(uint32_t format) const;
  // The bytes for the format; nothing for a format not offered.
  std::optional<std::vector<uint8_t>> Get(uint32_t format) const;
  // The formats the enumerator lists: the file list, whatever the kind.
  static std::vector<uint32_t> ListedFormats() { return {kClipboardFileList}; }

 private:
  int32_t kind_;
  std::optional<std::string> name_;
  std::string data_;
  int32_t cursorX_, cursorY_;
};

// The kind a drop target accepts for the formats the data offers, with the mask of kinds it
// may accept: files first (and nothing else when files may not be taken), then the named
// text, then plain text. 0 when nothing is acceptable.
int32_t AcceptedDropKind(const DragData& data, uint32_t acceptedKinds);

// The arguments after the page, kind, key state and effect that "VYROnDrop" gets.
std::vector<std::string> DropArguments(const DragData& data, int32_t kind);

}  // namespace vyr::ui
