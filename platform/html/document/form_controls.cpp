// The page's form controls as the user works them: an input keeps the value the user or script
// gave it, a checkbox or radio button whether it is checked (a radio button checked unchecks
// the others of its group) and an option whether it is selected, each apart from its markup
// (its attribute is the default a reset puts back, which the state follows until changed); a
// drop-down list opens a list of its options over the page, chosen from with the mouse or the
// arrow keys; a list box (several rows, or several choices) shows its options in its own rows,
// picked by clicks (Ctrl and Shift add one or a range), drags, keys and letters. The layout
// shows the state, as the document serialises it for the layout.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/html/document/dom.h"
#include "platform/html/document/field_editing.h"
#include "platform/html/document/page_files.h"
#include "platform/html/layout/option_list.h"
#include "platform/html/layout/page_layout.h"
#include "platform/random.h"
#include "platform/text.h"
#include "platform/user/input.h"

namespace platform::html {

namespace {

constexpr int kVirtualKeyF4 = 0x73;
// At most this many options show at once; more scroll with the choice.
constexpr int kListRows = 8;
// A list box's rows, however many its size asks for (each a line of its font tall).
constexpr long long kMostListRows = 10000;

std::string InputType(const DomNode* n) {
  const std::string* type = n->Attribute("type");
  return type != nullptr ? platform::ToLowerAscii(*type) : std::string();
}

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space is "+".
std::string FormEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void CollectOptions(const DomNode* n, std::vector<DomNode*>* out) {
  for (DomNode* c : n->children) {
    if (c->kind != DomNode::kElement) continue;
    if (c->tag == "option") out->push_back(c);
    else if (c->tag == "optgroup") CollectOptions(c, out);
  }
}

}  // namespace

DomNode* Document::FormOf(DomNode* control) {
  for (DomNode* p = control != nullptr ? control->parent : nullptr; p != nullptr; p = p->parent) {
    if (p->kind == DomNode::kElement && p->tag == "form") return p;
  }
  return nullptr;
}

bool Document::IsSubmitControl(const DomNode* node, bool evenDisabled) {
  if (node == nullptr || node->kind != DomNode::kElement) return false;
  if (!evenDisabled && node->Attribute("disabled") != nullptr) return false;
  if (node->tag == "input") return InputType(node) == "submit" || InputType(node) == "image";
  if (node->tag == "button") return InputType(node).empty() || InputType(node) == "submit";
  return false;
}

void Document::SubmitForm(DomNode* form, bool withEvent, DomNode* submitter, std::pair<int, int> at) {
  if (form == nullptr) return;
  if (withEvent && !FireEvent(form, "onsubmit")) return;
  // The fields that go with the form: named, enabled, checked when they check.
  std::vector<FormEntry> entries;
  const std::string* method = form->Attribute("method");
  const std::string* enctype = form->Attribute("enctype");
  const bool post = method != nullptr && platform::ToLowerAscii(*method) == "post";
  // Only a multipart body carries a file's bytes; any other sends its name.
  const bool multipart = post && enctype != nullptr && platform::ToLowerAscii(*enctype) == "multipart/form-data";
  uint64_t room = kMostUploadBytes;
  std::vector<DomNode*> stack(form->children.rbegin(), form->children.rend());
  while (!stack.empty()) {
    DomNode* n = stack.back();
    stack.pop_back();
    if (n->kind != DomNode::kElement) continue;
    stack.insert(stack.end(), n->children.rbegin(), n->children.rend());
    const std::string* name = n->Attribute("name");
    if (n == submitter && n->tag == "input" && InputType(n) == "image") {
      // The place clicked in the picture, under the button's name (bare "x" and "y" without
      // one); the name alone is not sent.
      const std::string prefix = name != nullptr && !name->empty() ? *name + "." : std::string();
      entries.push_back({prefix + "x", std::to_string(at.first), false, {}, {}});
      entries.push_back({prefix + "y", std::to_string(at.second), false, {}, {}});
      continue;
    }
    if (name == nullptr || name->empty() || n->Attribute("disabled") != nullptr) continue;
    if (n == submitter) {
      // The button that sent the form goes with it, with the label it shows when it has no
      // value of its own.
      const bool unlabelled = n->tag == "input" && n->Attribute("value") == nullptr;
      entries.push_back({*name, unlabelled ? std::string(layout::kSubmitLabel) : ControlValue(n), false, {}, {}});
      continue;
    }
    if (n->tag == "button") continue;
    if (n->tag == "input") {
      const std::string type = InputType(n);
      if (type == "submit" || type == "image" || type == "reset" || type == "button") continue;
      if (type == "file") {
        // A field without a file still sends its part, with an empty file name and no bytes.
        if (n->live.files.empty()) {
          entries.push_back({*name, std::string(), multipart, std::string(), "application/octet-stream"});
          continue;
        }
        for (const std::string& path : n->live.files) {
          FormEntry entry{*name, FileBaseName(path), multipart, FileBaseName(path), UploadContentType(path)};
          if (!multipart) {
            entries.push_back(std::move(entry));
            continue;
          }
          // A file that cannot be read keeps the whole form back: half of what the user chose
          // is never sent as if it were all.
          std::string why;
          if (!ReadUploadFile(path, room, &entry.value, &why)) {
            if (ScriptEngine* engine = Engine()) {
              engine->WriteConsole("error", "The form was not sent: the file \"" + path + "\" of its field \"" + *name +
                                                "\" could not be read (" + why + ").",
                                  url_);
            }
            return;
          }
          room -= entry.value.size();
          entries.push_back(std::move(entry));
        }
        continue;
      }
      if (IsCheckable(n) && !Checked(n)) continue;
      entries.push_back({*name, ControlValue(n), false, {}, {}});
    } else if (n->tag == "select") {
      // Every selected option of the list goes.
      for (DomNode* option : SelectOptions(n)) {
        if (!OptionSelected(option) || option->Attribute("disabled") != nullptr) continue;
        entries.push_back({*name, OptionValue(option), false, {}, {}});
      }
    } else if (n->tag == "textarea") {
      entries.push_back({*name, InnerText(n), false, {}, {}});
    }
  }
  if (site_ == nullptr) return;
  const std::string* action = form->Attribute("action");
  std::string url = action != nullptr && !action->empty() ? CombineUrl(*action) : url_;
  if (RunScriptAddress(url)) return;
  const std::string* target = form->Attribute("target");
  const bool newWindow =
      target != nullptr && (platform::ToLowerAscii(*target) == "_blank" || platform::ToLowerAscii(*target) == "_new");
  if (post) {
    // The fields are the request's body, in the form's encoding; the action keeps its own query.
    // The place after '#' is never sent.
    FormBody body = EncodeFormBody(entries, enctype != nullptr ? *enctype : std::string());
    site_->RequestPost(url.substr(0, url.find('#')), "Content-Type: " + body.contentType + "\r\n", body.bytes,
                       newWindow);
    return;
  }
  // A form sent by get is always sent as a query.
  url = url.substr(0, url.find_first_of("?#")) + "?" + EncodeFormBody(entries, std::string()).bytes;
  if (newWindow) {
    site_->RequestNewWindow(url);
  } else {
    site_->RequestNavigate(url);
  }
}

FormBody EncodeFormBody(const std::vector<FormEntry>& entries, const std::string& enctype) {
  FormBody body;
  const std::string type = platform::ToLowerAscii(enctype);
  if (type == "multipart/form-data") {
    // Each field a part of its own; the boundary is drawn at random and drawn again in the
    // unlikely case that a field holds it.
    auto holdsBoundary = [&entries](const std::string& boundary) {
      return std::any_of(entries.begin(), entries.end(), [&boundary](const FormEntry& e) {
        return e.name.find(boundary) != std::string::npos || e.value.find(boundary) != std::string::npos ||
               e.fileName.find(boundary) != std::string::npos;
      });
    };
    std::string boundary;
    do {
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(platform::SecureRandomUInt64()));
      boundary = std::string("----FormBoundary") + hex;
    } while (holdsBoundary(boundary));
    // A quote or a line break in a name would end the header's quoted text.
    auto quoted = [](const std::string& text) {
      std::string out;
      for (char c : text) {
        out += c == '"' ? std::string("%22") : c == '\r' ? std::string("%0D") : c == '\n' ? std::string("%0A")
                                                                                   : std::string(1, c);
      }
      return out;
    };
    for (const FormEntry& e : entries) {
      body.bytes += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quoted(e.name) + "\"";
      if (e.file) {
        body.bytes += "; filename=\"" + quoted(e.fileName) + "\"\r\nContent-Type: " + e.fileType;
      }
      body.bytes += "\r\n\r\n" + e.value + "\r\n";
    }
    body.bytes += "--" + boundary + "--\r\n";
    body.contentType = "multipart/form-data; boundary=" + boundary;
    return body;
  }
  if (type == "text/plain") {
    for (const FormEntry& e : entries) body.bytes += e.name + "=" + e.value + "\r\n";
    body.contentType = "text/plain";
    return body;
  }
  for (const FormEntry& e : entries) {
    body.bytes += (body.bytes.empty() ? "" : "&") + FormEncode(e.name) + "=" + FormEncode(e.value);
  }
  body.contentType = "application/x-www-form-urlencoded";
  return body;
}

bool Document::IsResetControl(const DomNode* node) {
  if (node == nullptr || node->kind != DomNode::kElement || node->Attribute("disabled") != nullptr) return false;
  return (node->tag == "input" || node->tag == "button") && InputType(node) == "reset";
}

void Document::KeepDefaults(DomNode* node) {
  if (node == nullptr || node->kind != DomNode::kElement) return;
  if (node->tag == "textarea") node->defaults.value = InnerText(node);
  for (const char* name : {"value", "checked", "selected"}) AttributeDefaultWritten(node, name);
}

void Document::AttributeDefaultWritten(DomNode* node, const std::string& name) {
  if (node == nullptr || node->kind != DomNode::kElement) return;
  const std::string key = platform::ToLowerAscii(name);
  const std::string* value = node->Attribute(key);
  if (key == "value" && node->tag == "input") {
    node->defaults.value = value != nullptr ? std::optional<std::string>(*value) : std::nullopt;
  } else if (key == "checked" && node->tag == "input") {
    node->defaults.checked = value != nullptr;
    if (!node->live.checkedChanged) node->live.checked = node->defaults.checked;
  } else if (key == "selected" && node->tag == "option") {
    node->defaults.selected = value != nullptr;
    if (!node->live.selectedChanged) node->live.selected = node->defaults.selected;
  }
}

void Document::ResetForm(DomNode* form, bool withEvent) {
  if (form == nullptr) return;
  if (withEvent && !FireEvent(form, "onreset")) return;
  // The form's controls: those under it whose nearest form it is.
  std::vector<DomNode*> controls;
  std::vector<DomNode*> pending(form->children.rbegin(), form->children.rend());
  while (!pending.empty()) {
    DomNode* n = pending.back();
    pending.pop_back();
    if (n->kind != DomNode::kElement || n->tag == "form") continue;
    if (n->tag == "input" || n->tag == "textarea" || n->tag == "select") controls.push_back(n);
    pending.insert(pending.end(), n->children.rbegin(), n->children.rend());
  }
  for (DomNode* n : controls) {
    if (n->tag == "textarea") {
      if (InnerText(n) != n->defaults.value.value_or(std::string())) {
        SetInnerText(n, n->defaults.value.value_or(std::string()));
      }
    } else if (n->tag == "select") {
      for (DomNode* option : SelectOptions(n)) {
        option->live.selected = option->defaults.selected;
        option->live.selectedChanged = false;
      }
    } else if (IsCheckable(n)) {
      n->live.checked = n->defaults.checked;
      n->live.checkedChanged = false;
    } else if (IsFileField(n)) {
      ClearFileField(n);
    } else {
      // A field shows its default again (buttons and hidden fields have no value of their own).
      n->live.value.reset();
    }
  }
  TreeChanged();
}

bool Document::IsCheckable(const DomNode* node) {
  if (node == nullptr || node->kind != DomNode::kElement || node->tag != "input") return false;
  const std::string type = InputType(node);
  return type == "checkbox" || type == "radio";
}

bool Document::Checked(const DomNode* node) { return IsCheckable(node) && node->live.checked; }

std::vector<DomNode*> Document::RadioGroup(DomNode* node) {
  if (node == nullptr || node->kind != DomNode::kElement || node->tag != "input" || InputType(node) != "radio") {
    return {};
  }
  // A group is the radio buttons of one name in one form; one without a name is alone.
  const std::string* name = node->Attribute("name");
  if (name == nullptr || name->empty()) return {node};
  DomNode* form = FormOf(node);
  std::vector<DomNode*> group;
  for (DomNode* other : GetElementsByTagName("input")) {
    const std::string* otherName = other->Attribute("name");
    if (InputType(other) == "radio" && otherName != nullptr && *otherName == *name && FormOf(other) == form) {
      group.push_back(other);
    }
  }
  return group;
}

void Document::SetChecked(DomNode* node, bool checked) {
  if (node == nullptr || node->kind != DomNode::kElement || node->tag != "input") return;
  if (checked && InputType(node) == "radio") {
    // One radio button of a group is checked at a time.
    for (DomNode* other : RadioGroup(node)) {
      if (other != node && other->live.checked) {
        other->live.checked = false;
        other->live.checkedChanged = true;
      }
    }
  }
  node->live.checkedChanged = true;
  if (node->live.checked == checked) return;
  node->live.checked = checked;
  TreeChanged();
}

std::string Document::ControlValue(const DomNode* control) {
  if (control == nullptr) return std::string();
  if (control->tag == "textarea") return InnerText(control);
  // A file field's value is the path of its (first) file, never what its markup says.
  if (IsFileField(control)) return control->live.files.empty() ? std::string() : control->live.files.front();
  if (control->live.value) return *control->live.value;
  if (const std::string* value = control->Attribute("value")) return *value;
  return IsCheckable(control) ? std::string("on") : std::string();
}

void Document::SetControlValue(DomNode* control, const std::string& value) {
  if (control == nullptr) return;
  if (control->tag == "textarea") {
    SetInnerText(control, value);
    return;
  }
  // Script only clears a file field: a page never chooses which of the user's files it sends.
  if (IsFileField(control)) {
    if (value.empty()) ClearFileField(control);
    return;
  }
  // Buttons, hidden fields, checkboxes and radio buttons have no value apart from their
  // markup: theirs is the attribute.
  const std::string type = InputType(control);
  if (control->tag != "input" || type == "hidden" || type == "submit" || type == "reset" || type == "button" ||
      type == "image" || type == "checkbox" || type == "radio") {
    control->SetAttribute("value", value);
    AttributeDefaultWritten(control, "value");
    return;
  }
  if (control->live.value && *control->live.value == value) return;
  control->live.value = value;
  TreeChanged();
}

std::vector<DomNode*> Document::SelectOptions(const DomNode* select) {
  std::vector<DomNode*> options;
  if (select != nullptr && select->kind == DomNode::kElement && select->tag == "select") CollectOptions(select, &options);
  return options;
}

int Document::SelectedIndex(const DomNode* select) {
  std::vector<DomNode*> options = SelectOptions(select);
  for (size_t i = 0; i < options.size(); ++i) {
    if (options[i]->live.selected) return static_cast<int>(i);
  }
  // A single-choice drop-down list without a chosen option shows its first; a list box shows
  // none chosen.
  if (ListBoxRows(select) > 0) return -1;
  return options.empty() ? -1 : 0;
}

void Document::SetSelectedIndex(DomNode* select, int index) {
  std::vector<DomNode*> options = SelectOptions(select);
  for (size_t i = 0; i < options.size(); ++i) {
    const bool chosen = static_cast<int>(i) == index;
    options[i]->live.selectedChanged = true;
    if (options[i]->live.selected != chosen) {
      options[i]->live.selected = chosen;
      TreeChanged();
    }
  }
}

bool Document::OptionSelected(const DomNode* option) {
  DomNode* select = SelectOfOption(option);
  if (select == nullptr) return option->live.selected;
  // A single-choice list shows one option as chosen, its first when none was.
  const std::vector<DomNode*> options = SelectOptions(select);
  const int index = SelectedIndex(select);
  return index >= 0 && index < static_cast<int>(options.size()) && (select->Attribute("multiple") != nullptr
                                                                         ? option->live.selected
                                                                         : options[static_cast<size_t>(index)] == option);
}

void Document::SetOptionSelected(DomNode* option, bool selected) {
  DomNode* select = SelectOfOption(option);
  if (selected && select != nullptr && select->Attribute("multiple") == nullptr) {
    const std::vector<DomNode*> options = SelectOptions(select);
    SetSelectedIndex(select, static_cast<int>(std::find(options.begin(), options.end(), option) - options.begin()));
    return;
  }
  option->live.selectedChanged = true;
  if (option->live.selected == selected) return;
  option->live.selected = selected;
  TreeChanged();
}

DomNode* Document::SelectOfOption(const DomNode* option) {
  DomNode* select = option != nullptr ? option->parent : nullptr;
  while (select != nullptr && select->kind == DomNode::kElement && select->tag == "optgroup") select = select->parent;
  return select != nullptr && select->kind == DomNode::kElement && select->tag == "select" ? select : nullptr;
}

std::string Document::OptionValue(const DomNode* option) {
  if (const std::string* value = option->Attribute("value")) return *value;
  return OptionText(option);
}

std::string Document::OptionText(const DomNode* option) {
  std::string text;
  for (char c : InnerText(option)) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    if (space && (text.empty() || text.back() == ' ')) continue;
    text += space ? ' ' : c;
  }
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string Document::SelectValue(const DomNode* select) {
  std::vector<DomNode*> options = SelectOptions(select);
  const int index = SelectedIndex(select);
  return index >= 0 && index < static_cast<int>(options.size()) ? OptionValue(options[index]) : std::string();
}

void Document::SetSelectValue(DomNode* select, const std::string& value) {
  std::vector<DomNode*> options = SelectOptions(select);
  int found = -1;
  for (size_t i = 0; i < options.size() && found < 0; ++i) {
    if (OptionValue(options[i]) == value) found = static_cast<int>(i);
  }
  SetSelectedIndex(select, found);
}

int Document::ListBoxRows(const DomNode* select) {
  if (select == nullptr || select->kind != DomNode::kElement || select->tag != "select") return 0;
  // The size is read as browsers read it: a leading whole number, white space before it.
  long long size = 0;
  if (const std::string* text = select->Attribute("size")) {
    size_t at = 0;
    while (at < text->size() && std::isspace(static_cast<unsigned char>((*text)[at]))) ++at;
    if (at < text->size() && (*text)[at] == '+') ++at;
    for (; at < text->size() && std::isdigit(static_cast<unsigned char>((*text)[at])) && size <= kMostListRows; ++at) {
      size = size * 10 + ((*text)[at] - '0');
    }
  }
  size = std::min<long long>(size, kMostListRows);
  if (select->Attribute("multiple") != nullptr) return size > 0 ? static_cast<int>(size) : 4;
  return size > 1 ? static_cast<int>(size) : 0;
}

bool Document::IsSelectOptionShown(const DomNode* option) const {
  const DomNode* select = SelectOfOption(option);
  if (select == nullptr || ListBoxRows(select) > 0) return false;
  std::vector<DomNode*> options = SelectOptions(select);
  const int index = SelectedIndex(select);
  return index >= 0 && index < static_cast<int>(options.size()) && options[index] == option;
}

DomNode* Document::LabelControl(DomNode* target) {
  DomNode* label = target;
  while (label != nullptr && !(label->kind == DomNode::kElement && label->tag == "label")) label = label->parent;
  if (label == nullptr) return nullptr;
  auto labelable = [](const DomNode* n) {
    if (n->kind != DomNode::kElement) return false;
    if (n->tag == "input") return InputType(n) != "hidden";
    return n->tag == "button" || n->tag == "select" || n->tag == "textarea";
  };
  DomNode* control = nullptr;
  if (const std::string* forId = label->Attribute("for")) {
    control = GetElementById(*forId);
    if (control != nullptr && !labelable(control)) control = nullptr;
  } else {
    std::vector<DomNode*> pending(label->children.rbegin(), label->children.rend());
    while (!pending.empty() && control == nullptr) {
      DomNode* n = pending.back();
      pending.pop_back();
      if (labelable(n)) control = n;
      pending.insert(pending.end(), n->children.rbegin(), n->children.rend());
    }
  }
  // A click on the control itself (or inside it) is its own.
  for (const DomNode* n = target; control != nullptr && n != nullptr && n != label; n = n->parent) {
    if (n == control) return nullptr;
  }
  if (control == nullptr || control->Attribute("disabled") != nullptr) return nullptr;
  return control;
}

DomNode* Document::SelectOf(DomNode* node) {
  for (DomNode* n = node; n != nullptr; n = n->parent) {
    if (n->kind == DomNode::kElement && n->tag == "select") return n;
  }
  return nullptr;
}

bool Document::OpenListRect(layout::Rect* rect, int* first, int* rows) {
  if (openList_ == nullptr) return false;
  layout::ElementBox box;
  if (!ElementBox(openList_, &box)) return false;
  const int count = static_cast<int>(SelectOptions(openList_).size());
  *rows = std::min(count, kListRows);
  const int height = *rows * layout::kOptionRowHeight + 2;
  const int x = box.border.x - (box.fixed ? 0 : scrollLeft_);
  int y = box.border.Bottom() - (box.fixed ? 0 : scrollTop_);
  // Where the view has no room below the control, the list opens above it.
  if (y + height > viewHeight_ && box.border.y - (box.fixed ? 0 : scrollTop_) - height >= 0) {
    y = box.border.y - (box.fixed ? 0 : scrollTop_) - height;
  }
  *rect = layout::Rect{x, y, std::max(box.border.width, 40), height};
  const int selected = SelectedIndex(openList_);
  *first = std::clamp(selected - *rows + 1, 0, std::max(0, count - *rows));
  if (listFirst_ <= selected && selected < listFirst_ + *rows && listFirst_ <= count - *rows) *first = listFirst_;
  listFirst_ = *first;
  return true;
}

void Document::OpenSelectList(DomNode* select) {
  openList_ = select;
  listFirst_ = 0;
  lookChanged_ = true;
}

void Document::CloseSelectList() {
  if (openList_ == nullptr) return;
  openList_ = nullptr;
  lookChanged_ = true;
}

void Document::ChooseOption(DomNode* select, int index) {
  const int count = static_cast<int>(SelectOptions(select).size());
  if (count == 0) return;
  index = std::clamp(index, 0, count - 1);
  if (index == SelectedIndex(select)) return;
  SetSelectedIndex(select, index);
  lookChanged_ = true;
  FireEvent(select, "onchange");
}

bool Document::PressOpenList(int clientX, int clientY) {
  layout::Rect rect;
  int first = 0, rows = 0;
  if (!OpenListRect(&rect, &first, &rows)) {
    CloseSelectList();
    return false;
  }
  DomNode* select = openList_;
  if (clientX >= rect.x && clientX < rect.Right() && clientY >= rect.y && clientY < rect.Bottom()) {
    const int row = std::clamp((clientY - rect.y - 1) / layout::kOptionRowHeight, 0, std::max(0, rows - 1));
    CloseSelectList();
    ChooseOption(select, first + row);
    return true;
  }
  // A press anywhere else closes the list; on its own control it does not open it again.
  CloseSelectList();
  closedByPress_ = select;
  return false;
}

void Document::ClickFormControl(DomNode* target) {
  DomNode* select = SelectOf(target);
  // A list box shows its options all the time: it has none to open.
  if (select == nullptr || select->Attribute("disabled") != nullptr || ListBoxRows(select) > 0) return;
  if (closedByPress_ == select) {
    closedByPress_ = nullptr;
    return;
  }
  if (openList_ == select) CloseSelectList();
  else OpenSelectList(select);
}

namespace {
bool OptionDisabled(const DomNode* option);
}  // namespace

bool Document::FormControlKey(int virtualKey, bool shift, bool ctrl) {
  // The arrows move through a radio button's group, round from the ends, checking the button
  // they reach as a click would; those that take no focus are passed over.
  if (focused_ != nullptr && IsCheckable(focused_) && InputType(focused_) == "radio" && !ctrl) {
    const int step = virtualKey == VK_LEFT || virtualKey == VK_UP ? -1
                     : virtualKey == VK_RIGHT || virtualKey == VK_DOWN ? 1
                                                                       : 0;
    if (step == 0) return false;
    std::vector<DomNode*> group;
    for (DomNode* n : RadioGroup(focused_)) {
      if (n == focused_ || TakesFocus(n)) group.push_back(n);
    }
    const auto at = std::find(group.begin(), group.end(), focused_);
    if (group.size() < 2 || at == group.end()) return true;
    const int count = static_cast<int>(group.size());
    DomNode* next = group[static_cast<size_t>((static_cast<int>(at - group.begin()) + step + count) % count)];
    MoveFocus(next);
    if (focused_ == next) ClickWithDefault(next, EventDetails{}, true);
    return true;
  }
  DomNode* select = focused_ != nullptr && focused_->tag == "select" ? focused_ : nullptr;
  if (select == nullptr) {
    CloseSelectList();
    return false;
  }
  const int count = static_cast<int>(SelectOptions(select).size());
  const int index = SelectedIndex(select);
  if (const int rows = ListBoxRows(select); rows > 0) {
    if (count == 0) return false;
    // The keys move from the option last picked (the first selected before the user picked one).
    const int cursor = select->live.listCursor >= 0 && select->live.listCursor < count ? select->live.listCursor : index;
    const bool multiple = select->Attribute("multiple") != nullptr;
    // Space picks that option (Ctrl+Space adds or takes it away), and scrolls nothing.
    if (virtualKey == VK_SPACE) {
      PickListRow(select, std::max(cursor, 0), false, multiple && ctrl);
      return true;
    }
    if (ctrl) return false;
    int to = 0;
    switch (virtualKey) {
      case VK_UP: to = cursor < 0 ? 0 : cursor - 1; break;
      case VK_DOWN: to = cursor + 1; break;
      case VK_HOME: to = 0; break;
      case VK_END: to = count - 1; break;
      case VK_PRIOR: to = cursor - rows; break;
      case VK_NEXT: to = cursor < 0 ? rows - 1 : cursor + rows; break;
      default: return false;
    }
    // A disabled option is passed over on the way the key moves (End looks back from the last);
    // where a page or an end has none that way, the nearest the other way is taken.
    const std::vector<DomNode*> options = SelectOptions(select);
    const bool back = virtualKey == VK_UP || virtualKey == VK_PRIOR || virtualKey == VK_END;
    const bool arrow = virtualKey == VK_UP || virtualKey == VK_DOWN;
    const int start = std::clamp(to, 0, count - 1);
    int found = -1;
    for (const int way : {back ? -1 : 1, back ? 1 : -1}) {
      for (int i = start; found < 0 && i >= 0 && i < count; i += way) {
        if (!OptionDisabled(options[static_cast<size_t>(i)])) found = i;
      }
      if (arrow) break;
    }
    if (found >= 0) PickListRow(select, found, shift && multiple, false);
    return true;
  }
  switch (virtualKey) {
    case VK_UP: ChooseOption(select, index - 1); return true;
    case VK_DOWN: ChooseOption(select, index + 1); return true;
    case VK_HOME: ChooseOption(select, 0); return true;
    case VK_END: ChooseOption(select, count - 1); return true;
    case kVirtualKeyF4:
    case VK_SPACE:
      if (openList_ == select && virtualKey == VK_SPACE) return true;
      if (openList_ == select) CloseSelectList();
      else OpenSelectList(select);
      return true;
    case VK_RETURN:
    case VK_ESCAPE:
      if (openList_ != select) return false;
      CloseSelectList();
      return true;
    default:
      return false;
  }
}

namespace {

// The option under `node` or around it, when it is one of `select`'s.
DomNode* OptionAt(DomNode* node, const DomNode* select) {
  for (DomNode* n = node; n != nullptr && n != select; n = n->parent) {
    if (n->kind == DomNode::kElement && n->tag == "option") return Document::SelectOfOption(n) == select ? n : nullptr;
  }
  return nullptr;
}

// An option the user cannot pick: disabled itself or by its group.
bool OptionDisabled(const DomNode* option) {
  for (const DomNode* n = option; n != nullptr && n->kind == DomNode::kElement && n->tag != "select"; n = n->parent) {
    if (n->Attribute("disabled") != nullptr) return true;
  }
  return false;
}

}  // namespace

bool Document::FormControlChar(char32_t character) {
  DomNode* select = focused_ != nullptr && focused_->tag == "select" ? focused_ : nullptr;
  if (select == nullptr || character <= 0x20 || character == 0x7F) return false;
  // The next option after the one shown or picked whose text starts with the letter, round to
  // the first; the letter's case does not count.
  const std::vector<DomNode*> options = SelectOptions(select);
  const int count = static_cast<int>(options.size());
  const bool box = ListBoxRows(select) > 0;
  const int from = box && select->live.listCursor >= 0 ? select->live.listCursor : SelectedIndex(select);
  std::string typed;
  platform::AppendUtf8(typed, character);
  typed = platform::ToLowerAscii(typed);
  for (int step = 1; step <= count; ++step) {
    const int i = ((from < 0 ? -1 : from) + step + count) % count;
    const std::string text = OptionText(options[static_cast<size_t>(i)]);
    if (OptionDisabled(options[static_cast<size_t>(i)]) || platform::ToLowerAscii(text.substr(0, typed.size())) != typed) {
      continue;
    }
    if (box) PickListRow(select, i, false, false);
    else ChooseOption(select, i);
    break;
  }
  return true;
}

void Document::PressListBox(DomNode* target, bool shift, bool ctrl) {
  listDrag_ = nullptr;
  DomNode* select = SelectOf(target);
  if (select == nullptr || ListBoxRows(select) == 0 || select->Attribute("disabled") != nullptr) return;
  listDrag_ = select;
  DomNode* option = OptionAt(target, select);
  if (option == nullptr || OptionDisabled(option)) return;
  const std::vector<DomNode*> options = SelectOptions(select);
  const int index = static_cast<int>(std::find(options.begin(), options.end(), option) - options.begin());
  const bool multiple = select->Attribute("multiple") != nullptr;
  PickListRow(select, index, multiple && shift, multiple && ctrl && !shift);
}

void Document::DragListBox(int clientX, int clientY) {
  DomNode* select = listDrag_;
  if (select == nullptr || pressed_ == nullptr || SelectOf(pressed_) != select) return;
  DomNode* option = OptionAt(ElementFromPoint(clientX, clientY), select);
  if (option == nullptr || OptionDisabled(option)) return;
  const std::vector<DomNode*> options = SelectOptions(select);
  const int index = static_cast<int>(std::find(options.begin(), options.end(), option) - options.begin());
  if (index == select->live.listCursor) return;
  // One choice follows the pointer; several are the range from the row pressed.
  PickListRow(select, index, select->Attribute("multiple") != nullptr, false);
}

void Document::PickListRow(DomNode* select, int index, bool extend, bool toggle) {
  const std::vector<DomNode*> options = SelectOptions(select);
  const int count = static_cast<int>(options.size());
  if (count == 0) return;
  index = std::clamp(index, 0, count - 1);
  std::vector<bool> before;
  for (DomNode* option : options) before.push_back(OptionSelected(option));
  const int anchor = select->live.listAnchor >= 0 && select->live.listAnchor < count ? select->live.listAnchor : index;
  if (toggle) {
    SetOptionSelected(options[static_cast<size_t>(index)], !before[static_cast<size_t>(index)]);
  } else if (extend) {
    const int low = std::min(anchor, index), high = std::max(anchor, index);
    for (int i = 0; i < count; ++i) {
      SetOptionSelected(options[static_cast<size_t>(i)],
                        i >= low && i <= high && !OptionDisabled(options[static_cast<size_t>(i)]));
    }
  } else {
    SetSelectedIndex(select, index);
  }
  select->live.listCursor = index;
  if (!extend) select->live.listAnchor = index;
  ScrollListRowIntoView(select, index);
  bool changed = false;
  for (int i = 0; i < count && !changed; ++i) changed = OptionSelected(options[static_cast<size_t>(i)]) != before[static_cast<size_t>(i)];
  if (!changed) return;
  lookChanged_ = true;
  FireEvent(select, "onchange");
}

void Document::ScrollListRowIntoView(DomNode* select, int index) {
  const std::vector<DomNode*> options = SelectOptions(select);
  layout::ElementBox list, row;
  if (index < 0 || index >= static_cast<int>(options.size()) || !ElementBox(select, &list) ||
      !ElementBox(options[static_cast<size_t>(index)], &row) || !row.displayed) {
    return;
  }
  // Where the row lies in the list's content, whatever the list's scroll is now.
  const int64_t top = int64_t{row.border.y} - list.padding.y + select->scrollTop;
  int64_t scroll = select->scrollTop;
  // The first row comes with the list's padding above it.
  if (top < scroll) scroll = index == 0 ? 0 : top;
  else if (top + row.border.height > scroll + list.padding.height) scroll = top + row.border.height - list.padding.height;
  if (scroll == select->scrollTop) return;
  ScrollElement(select, select->scrollLeft, static_cast<int>(std::clamp<int64_t>(scroll, 0, INT32_MAX)));
  FireEvent(select, "onscroll");
}

void Document::PaintOpenList(uint32_t* pixels, int width, int height, int stride) {
  layout::Rect rect;
  int first = 0, rows = 0;
  if (!OpenListRect(&rect, &first, &rows)) return;
  std::vector<std::string> texts;
  for (DomNode* option : SelectOptions(openList_)) texts.push_back(OptionText(option));
  layout::DrawOptionList(pixels, width, height, stride, rect, texts, first, rows, SelectedIndex(openList_));
}

// Whether the element's style leaves it an outline to show focus with: pages take the ring
// away with `outline: 0` or `outline: none` (or the longhands), on buttons and links most of
// all, and draw their own; the mode's pages say hideFocus. An outline of the page's own (a
// line style other than auto) that the layout draws with the element shows in the ring's place.
bool Document::OutlineShown(DomNode* node) {
  // The mode's hideFocus (the hidefocus attribute) takes it away too.
  if (const std::string* hide = node->Attribute("hidefocus"); hide != nullptr && platform::ToLowerAscii(*hide) != "false") {
    return false;
  }
  auto says = [&](const char* property, auto&& hides) {
    std::string value;
    if (!Layout().ComputedStyle(node->layoutId, property, &value)) return false;
    std::string word;
    for (size_t i = 0; i <= value.size(); ++i) {
      if (i < value.size() && value[i] != ' ' && value[i] != '\t') {
        word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(value[i]))));
      } else if (!word.empty()) {
        if (hides(word)) return true;
        word.clear();
      }
    }
    return false;
  };
  auto noWidth = [](const std::string& w) {
    char* end = nullptr;
    const double n = std::strtod(w.c_str(), &end);
    return end != w.c_str() && n == 0 && (*end == 0 || std::string(end) == "px" || std::string(end) == "em");
  };
  auto noStyle = [](const std::string& w) { return w == "none" || w == "hidden"; };
  return !says("outline", [&](const std::string& w) { return noWidth(w) || noStyle(w); }) &&
         !says("outline-style", noStyle) && !says("outline-width", noWidth) && !Layout().DrawsOutline(node->layoutId);
}

void Document::PaintFocusRing(uint32_t* pixels, int width, int height, int stride) {
  DomNode* focused = focused_;
  // A text field shows its caret instead.
  if (focused == nullptr || FieldEditor::IsTextField(focused) || !FieldEditor::WindowFocused(*this)) return;
  layout::ElementBox box;
  if (!ElementBox(focused, &box) || !box.displayed || !Layout().Shows(focused->layoutId)) return;
  if (!OutlineShown(focused)) return;
  const int dx = box.fixed ? 0 : scrollLeft_, dy = box.fixed ? 0 : scrollTop_;
  // The ring belongs to its element: it is drawn over the page, so where another box lies over
  // the element's middle (a dialog's overlay over the focused button) the ring is left out.
  // (A box fixed in the view is measured in the view.)
  const int64_t middleX = (int64_t{box.drawn.x} + box.drawn.Right()) / 2 + (box.fixed ? scrollLeft_ : 0);
  const int64_t middleY = (int64_t{box.drawn.y} + box.drawn.Bottom()) / 2 + (box.fixed ? scrollTop_ : 0);
  const uint32_t top = Layout().ElementAt(layout::Rect::Clamped(middleX), layout::Rect::Clamped(middleY),
                                          layout::Rect::Clamped(middleX - scrollLeft_),
                                          layout::Rect::Clamped(middleY - scrollTop_));
  if (top != 0 && top != focused->layoutId) {
    const DomNode* over = NodeOfLayoutId(top);
    while (over != nullptr && over != focused) over = over->parent;
    if (over == nullptr) return;
  }
  // Inside a push button's or a list's frame, around the text; around a box, link or other
  // element, just outside it.
  layout::Rect ring = box.border;
  const std::string kind = InputType(focused);
  if (focused->tag == "button" || (focused->tag == "input" && (kind == "button" || kind == "submit" || kind == "reset"))) {
    ring = layout::Rect{box.padding.x + 1, box.padding.y + 1, box.padding.width - 2, box.padding.height - 2};
  } else if (focused->tag == "select") {
    ring = layout::Rect{box.content.x - 1, box.content.y - 1, box.content.width + 2, box.content.height + 2};
  } else {
    ring = layout::Rect{ring.x - 1, ring.y - 1, ring.width + 2, ring.height + 2};
  }
  // Round the control where its transforms draw it.
  ring = layout::DrawnBounds(box.drawing, ring);
  ring.x -= dx;
  ring.y -= dy;
  layout::DrawFocusRing(pixels, width, height, stride, ring);
}

}  // namespace platform::html
