// What a message box shows and answers, apart from its window: the button sets with their
// result codes, the default button, the body-control description, the combo-box item list,
// the check-box field, the text of a browser alert and its suppression, and the arithmetic
// that sizes the box and places its controls. Texts are ANSI (code page 1252).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/user/user.h"

namespace vyr::ui {

// Control ids inside a box and inside its details window.
constexpr int kMessageBoxText = 5000;
constexpr int kMessageBoxDetailsButton = 5011;
constexpr int kMessageBoxBody = 5012;
constexpr int kMessageBoxFirstButton = 5013;
constexpr int kMessageBoxCheckBox = 5016;
constexpr int kMessageBoxLink = 5017;
constexpr int kMessageBoxIcon = 5018;
constexpr int kMessageBoxDetailsText = 5000;
constexpr int kMessageBoxDetailsClose = 5100;

// A box closed other than by one of its buttons.
constexpr int kMessageBoxClosed = 8;

// Value word.
constexpr uint32_t MBV_BUTTONS = 0xF;
constexpr uint32_t MBV_ICON = 0xF0;
constexpr uint32_t MBV_NOICON = 0xF0;
constexpr uint32_t MBV_DEFAULT = 0xF00;
constexpr uint32_t MBV_SYSTEMMODAL = 0x1000;
constexpr uint32_t MBV_OWNERFREE = 0x2000;
constexpr uint32_t MBV_WRAP = 0x10000;
constexpr uint32_t MBV_BODYFOCUS = 0x20000;
constexpr uint32_t MBV_TOPMOST = 0x40000;
constexpr uint32_t MBV_CENTERONOWNER = 0x80000;
// Flags word.
constexpr uint32_t MBF_HIDDEN = 0x4;
constexpr uint32_t MBF_MODELESS = 0x8;
constexpr uint32_t MBF_CHILDMODAL = 0x40;

struct MessageBoxButton {
  const char* text;  // null: no button at this place
  int result;
};

struct MessageBoxButtonSet {
  MessageBoxButton buttons[3];  // 5013 (rightmost), 5014, 5015
  const char* defaultIcon;
  int area;  // least width of the button row
  int Count() const { return buttons[2].text ? 3 : buttons[1].text ? 2 : 1; }
};

const MessageBoxButtonSet& MessageBoxButtonSetOf(uint32_t value);
// The result a push button gives; `current` when the set has no button with that id.
int MessageBoxButtonResult(uint32_t value, int controlId, int current);
// The id of the default button chosen by the value (0 for none).
int MessageBoxDefaultButtonId(uint32_t value);

enum class BodyClass { None, WebBrowser, Image, Edit, ComboBox, TrackBar };

struct BodyDescription {
  BodyClass kind = BodyClass::None;
  int width = 0;
  int height = 0;
  int style = 0;
  std::string text;
};
// "class,width,height,style,text": fewer than four commas gives no body. A class field that
// begins a class name selects it; an empty class field selects nothing, so a body only ever
// hosts a page when the caller names it.
std::optional<BodyDescription> ParseBodyDescription(const std::string& description);

struct ComboItems {
  std::vector<std::string> items;
  std::string selected;  // the text of the last item marked ",true"; empty for none
};
// Items separated by commas outside double quotes; "\"text,true\"" marks the selected one.
ComboItems ParseComboItems(const std::string& list);
// The caption of a check-box field ("caption" or "\"caption\",true") and whether it starts checked.
std::string ParseCheckBoxField(const std::string& field, bool* checked);
// The caption and text of a details field ("caption,text"); false without a comma outside quotes.
bool ParseDetailsField(const std::string& field, std::string* caption, std::string* text);

// Longest common subsequence of the suppressed-dialog text and an alert's text, divided by the
// suppressed text's length; 0 when either is empty. At 0.75 or more the alert is not shown.
float SuppressedDialogSimilarity(const std::string& suppressed, const std::string& text);
// An alert's text as markup: the page's own markup characters escaped, line breaks as "[br]".
std::string AlertTextToMarkup(const std::string& text);

struct MessageBoxLayoutInput {
  uint32_t value = 0;
  bool childModal = false;
  bool systemFrame = true;  // the skin leaves the frame to the system
  RECT margins{4, 4, 4, 4};
  // Where a skinned box's buttons go: the box less these insets (a negative left or top counts
  // from the right or bottom edge); the row is 30 high from its top. A box the system frames
  // keeps the last 34 pixels of its content for them.
  RECT footer{0, 0, 0, 0};
  int minTextWidth = 0;
  int screenWidth = 1024;
  int screenHeight = 768;
  std::vector<int> buttonWidths;  // of 5013, 5014, 5015 that exist
  SIZE details{0, 0}, checkBox{0, 0}, link{0, 0};
  bool hasBody = false;
  bool bodyIsComboBox = false;
  SIZE body{0, 0};  // width -1: the message text's width
  bool iconLoaded = false;
  SIZE icon{0, 0};
  SIZE text{0, 0};  // the measured message text
  std::optional<int> leastTextWidth, leastTextHeight;  // "%vyrmbwidth%", "%vyrmbheight%"
};

struct MessageBoxLayout {
  int contentWidth = 0, contentHeight = 0;
  SIZE outer{0, 0};
  RECT icon{}, text{}, body{}, details{}, checkBox{}, link{};
  RECT buttons[3]{};
};

// The width at which the message text wraps (0: it does not), given the owner's width for a
// child-modal box.
int MessageBoxWrapWidth(uint32_t value, bool childModal, int ownerWidth, int iconWidth);
// Sizes the box and places every control (coordinates in the box window).
MessageBoxLayout ComputeMessageBoxLayout(const MessageBoxLayoutInput& in);

}  // namespace vyr::ui
