// Any script texts as the fields of a message box (body description, combo items, check box and
// details fields, alert text, the suppressed-dialog text) and as menu styles and options, then
// the box laid out with the sizes they give: nothing may crash, overflow or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/menu/menu_model.h"
#include "ui/msgbox/message_box_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8 || size > 2048) return 0;
  using namespace vyr::ui;
  // Fields separated by 0x01 bytes; missing ones are empty.
  std::vector<std::string> f(8);
  size_t field = 0;
  for (size_t i = 8; i < size && field < f.size(); ++i) {
    if (data[i] == 0x01) ++field;
    else f[field].push_back(static_cast<char>(data[i]));
  }
  const auto body = ParseBodyDescription(f[0]);
  ParseComboItems(f[1]);
  bool checked = false;
  ParseCheckBoxField(f[2], &checked);
  std::string caption, text;
  ParseDetailsField(f[3], &caption, &text);
  AlertTextToMarkup(f[4]);
  if (f[4].size() <= 256 && f[5].size() <= 256) SuppressedDialogSimilarity(f[5], f[4]);
  ParseMenuItemFlags(f[6].c_str());
  ParseTrackOptions(f[7].c_str());

  MessageBoxLayoutInput in;
  in.value = static_cast<uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16) | (data[3] << 24));
  in.childModal = data[4] & 1;
  in.systemFrame = data[4] & 2;
  in.iconLoaded = data[4] & 4;
  in.hasBody = body.has_value();
  if (body) in.body = SIZE{body->width, body->height};
  in.bodyIsComboBox = body && body->kind == BodyClass::ComboBox;
  const int32_t big = static_cast<int32_t>(data[5] << 24 | data[6] << 16 | data[7] << 8 | data[5]);
  in.text = SIZE{big, static_cast<LONG>(f[4].size())};
  in.icon = SIZE{data[6], data[7]};
  in.buttonWidths = {80, big, static_cast<int>(f[2].size())};
  in.checkBox = SIZE{static_cast<LONG>(f[2].size()), data[5]};
  in.details = SIZE{static_cast<LONG>(caption.size()), big};
  in.minTextWidth = data[7];
  if (data[4] & 8) in.leastTextWidth = big;
  if (data[4] & 16) in.leastTextHeight = big;
  ComputeMessageBoxLayout(in);
  MessageBoxWrapWidth(in.value, in.childModal, big, data[6]);
  return 0;
}
