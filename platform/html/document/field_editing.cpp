// The caret and selection of text fields. A field's value stays with its element (an input's
// value, a text area's text) as before; beside it each field keeps its caret, the
// selection's other end (the anchor) and how far its text is scrolled. A value changed other
// than by editing here (script, a reset) puts the caret after its end.
//
// The page hears of edits as it did: typing and pasting raise input and a property change of
// "value", removing text (Backspace, Delete, cut) a property change only; change comes when
// the field loses the focus with another value. A field that is readonly takes the caret and
// a selection and copies, and edits nothing (nor does a disabled one). The clipboard keys are
// Ctrl+C, Ctrl+X and Ctrl+V, and Ctrl+Insert, Shift+Delete and Shift+Insert; an input takes a
// pasted text's first line and keeps to its maxlength. Ctrl+Z takes the user's edits back one
// step at a time (a run of typing or of deleting is one step) and Ctrl+Y or Ctrl+Shift+Z takes
// them again; both are heard as typing is. A value that script sets forgets them.
#include "platform/html/document/field_editing.h"

#include <algorithm>
#include <map>
#include <memory>

#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/layout/field_text.h"
#include "platform/text.h"
#include "platform/user/clipboard.h"
#include "platform/user/input.h"
#include "platform/variant.h"

namespace platform::html {

// One step the user can take back (Ctrl+Z) and again (Ctrl+Y): at `at`, `removed` gave way to
// `inserted`, the selection having been anchor..caret before it. Characters typed one after
// another, and Backspace or Delete pressed one after another, are one step each run.
struct FieldEdit {
  enum Kind { kTyped, kDeleted, kOther };
  size_t at = 0;
  std::u16string removed, inserted;
  size_t anchor = 0, caret = 0;
  Kind kind = kOther;
  size_t Size() const { return removed.size() + inserted.size(); }
};

struct FieldState {
  std::u16string text;  // the value the caret was placed in
  size_t anchor = 0;
  size_t caret = 0;
  int scrollX = 0;
  int scrollY = 0;
  int wantX = -1;  // where Up and Down aim for, kept across lines shorter than it
  std::vector<FieldEdit> undo, redo;
  bool joinable = false;  // the last step may take in the next edit: nothing moved the caret since

  // The steps were taken on a text that is no longer there.
  void ForgetSteps() {
    undo.clear();
    redo.clear();
    joinable = false;
  }
};

// The text as the field shows it (bullets for a password) and where each UTF-16 position
// falls in it.
struct FieldShown {
  std::string text;
  std::vector<size_t> byteAt;  // one per position, and one past the end

  size_t PositionOf(size_t byte) const {
    auto it = std::upper_bound(byteAt.begin(), byteAt.end(), byte);
    return it == byteAt.begin() ? 0 : static_cast<size_t>(it - byteAt.begin()) - 1;
  }
};

struct FieldEditing {
  std::map<const DomNode*, FieldState> fields;
  DomNode* dragging = nullptr;  // the field a held button selects in
  bool windowFocused = true;    // the caret shows while the window has the keyboard
};

namespace {


enum FieldMember : DISPID {
  kSelectionStart = kFieldMemberFirst,
  kSelectionEnd,
  kSetSelectionRange,
  kSelect,
};
struct FieldMemberName {
  const char16_t* name;
  DISPID id;
  bool method;
};
const FieldMemberName kFieldMembers[] = {{u"selectionStart", kSelectionStart, false},
                                         {u"selectionEnd", kSelectionEnd, false},
                                         {u"setSelectionRange", kSetSelectionRange, true},
                                         {u"select", kSelect, true}};

std::string InputType(const DomNode* n) {
  const std::string* type = n->Attribute("type");
  return type != nullptr ? platform::ToLowerAscii(*type) : std::string();
}

bool IsArea(const DomNode* n) { return n->tag == "textarea"; }
bool IsPassword(const DomNode* n) { return n->tag == "input" && InputType(n) == "password"; }
// A disabled field takes no edits either.
bool IsReadOnly(const DomNode* n) { return n->Attribute("readonly") != nullptr || n->Attribute("disabled") != nullptr; }

std::string Value(const DomNode* field) { return Document::ControlValue(field); }

bool High(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool Low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A position never splits a surrogate pair.
size_t Whole(const std::u16string& t, size_t i) {
  i = std::min(i, t.size());
  if (i > 0 && i < t.size() && Low(t[i]) && High(t[i - 1])) --i;
  return i;
}
size_t PreviousChar(const std::u16string& t, size_t i) { return i == 0 ? 0 : Whole(t, i - 1); }
size_t NextChar(const std::u16string& t, size_t i) {
  if (i >= t.size()) return t.size();
  return (High(t[i]) && i + 1 < t.size() && Low(t[i + 1])) ? i + 2 : i + 1;
}

// Characters by kind, for words: space, word characters, other marks.
int Kind(char16_t c) { return platform::WordCharacterKind(c); }

// Ctrl+Right: past the rest of this word and the spaces after it. Ctrl+Left: back over spaces
// to the start of the word before.
size_t NextWord(const std::u16string& t, size_t i) {
  if (i >= t.size()) return t.size();
  const int kind = Kind(t[i]);
  if (kind != 0) {
    while (i < t.size() && Kind(t[i]) == kind) ++i;
  }
  while (i < t.size() && Kind(t[i]) == 0 && t[i] != u'\n') ++i;
  if (i < t.size() && t[i] == u'\n' && kind == 0) ++i;
  return Whole(t, i);
}
size_t PreviousWord(const std::u16string& t, size_t i) {
  while (i > 0 && Kind(t[i - 1]) == 0) --i;
  if (i == 0) return 0;
  const int kind = Kind(t[i - 1]);
  while (i > 0 && Kind(t[i - 1]) == kind) --i;
  return Whole(t, i);
}

FieldShown MakeShown(const std::u16string& t, bool password) {
  FieldShown s;
  s.byteAt.reserve(t.size() + 1);
  for (size_t i = 0; i < t.size();) {
    const size_t next = NextChar(t, i);
    char32_t c = t[i];
    if (next == i + 2) c = 0x10000 + ((static_cast<char32_t>(t[i]) - 0xD800) << 10) + (t[i + 1] - 0xDC00);
    else if (High(t[i]) || Low(t[i])) c = 0xFFFD;
    for (size_t k = i; k < next; ++k) s.byteAt.push_back(s.text.size());
    if (password) s.text += layout::kPasswordBullet;
    else platform::AppendUtf8(s.text, c);
    i = next;
  }
  s.byteAt.push_back(s.text.size());
  return s;
}

std::u16string ClipText(std::u16string text, bool area) {
  // Line breaks come in as the field keeps them: "\n" in a text area; an input takes the
  // first line only.
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r') {
      if (i + 1 < text.size() && text[i + 1] == u'\n') continue;
      c = u'\n';
    }
    if (c == u'\n' && !area) break;
    if (c == 0 || (c < 0x20 && c != u'\n' && c != u'\t')) continue;
    out += c;
  }
  return out;
}

int MaxLength(const DomNode* field) {
  if (IsArea(field)) return -1;
  const std::string* text = field->Attribute("maxlength");
  if (text == nullptr) return -1;
  char* end = nullptr;
  const long n = std::strtol(text->c_str(), &end, 10);
  return end != text->c_str() && n >= 0 ? static_cast<int>(std::min(n, 0x7FFFFFFFL)) : -1;
}

// Where a field that a transform moves is drawn: what takes a point of its layout in view
// coordinates to the view's point where it shows. False where nothing moves it.
bool MovedInView(Document& doc, const DomNode* field, cairo_matrix_t* out) {
  layout::ElementBox box;
  if (!doc.ElementBox(field, &box) || !box.displayed) return false;
  const cairo_matrix_t& m = box.drawing;
  if (m.xx == 1 && m.yx == 0 && m.xy == 0 && m.yy == 1 && m.x0 == 0 && m.y0 == 0) return false;
  // The page's matrix taken to the view's coordinates: the view lies at the scroll position.
  const double dx = box.fixed ? 0 : doc.ScrollLeft(), dy = box.fixed ? 0 : doc.ScrollTop();
  cairo_matrix_t toPage, toView, partial;
  cairo_matrix_init_translate(&toPage, dx, dy);
  cairo_matrix_init_translate(&toView, -dx, -dy);
  cairo_matrix_multiply(&partial, &toPage, &m);
  cairo_matrix_multiply(out, &partial, &toView);
  return true;
}

}  // namespace

bool FieldEditor::IsTextField(const DomNode* n) {
  if (n == nullptr || n->kind != DomNode::kElement) return false;
  if (n->tag == "textarea") return true;
  if (n->tag != "input") return false;
  const std::string t = InputType(n);
  return t.empty() || t == "text" || t == "password" || t == "search" || t == "email" || t == "url" ||
         t == "tel" || t == "number";
}

FieldEditing& FieldEditor::StateOf(Document& doc) {
  if (!doc.fieldEditing_) doc.fieldEditing_ = std::make_shared<FieldEditing>();
  return *doc.fieldEditing_;
}

void FieldEditor::LookChanged(Document& doc) { doc.lookChanged_ = true; }

FieldState& FieldEditor::Sync(Document& doc, const DomNode* field) {
  FieldState& st = StateOf(doc).fields[field];
  std::u16string now = Utf8ToUtf16(Value(field));
  if (now != st.text) {
    st.text = std::move(now);
    st.anchor = st.caret = st.text.size();
    st.scrollX = st.scrollY = 0;
    st.wantX = -1;
    st.ForgetSteps();
  }
  st.anchor = Whole(st.text, st.anchor);
  st.caret = Whole(st.text, st.caret);
  // A text area scrolls as an element (its scroll bar, the wheel, scrollTop); an input's text
  // scrolls inside it.
  if (IsArea(field)) {
    st.scrollX = 0;
    st.scrollY = field->scrollTop;
  }
  return st;
}

std::unique_ptr<layout::FieldText> FieldEditor::Measure(Document& doc, const DomNode* field, const FieldState& st,
                                                        FieldShown* shown) {
  *shown = MakeShown(st.text, IsPassword(field));
  return doc.Layout().FieldTextOf(field->layoutId, shown->text, IsArea(field));
}

bool FieldEditor::TextOrigin(Document& doc, const DomNode* field, const FieldState& st, layout::Rect* content,
                             layout::Rect* clip) {
  layout::ElementBox box;
  if (!doc.ElementBox(field, &box) || !box.displayed) return false;
  const int dx = box.fixed ? 0 : doc.ScrollLeft(), dy = box.fixed ? 0 : doc.ScrollTop();
  *content = layout::Rect{box.content.x - dx - st.scrollX, box.content.y - dy - st.scrollY, box.content.width,
                          box.content.height};
  if (clip != nullptr) *clip = layout::Rect{box.padding.x - dx, box.padding.y - dy, box.padding.width, box.padding.height};
  return true;
}

void FieldEditor::ShowCaret(Document& doc, DomNode* field, FieldState& st) {
  LookChanged(doc);
  layout::ElementBox box;
  FieldShown shown;
  std::unique_ptr<layout::FieldText> text = Measure(doc, field, st, &shown);
  if (!text || !doc.ElementBox(field, &box)) return;
  const layout::Rect caret = text->Caret(shown.byteAt[st.caret]);
  if (IsArea(field)) {
    const int height = std::max(1, box.content.height);
    int top = field->scrollTop;
    if (caret.Bottom() - top > height) top = caret.Bottom() - height;
    if (caret.y < top) top = caret.y;
    doc.ScrollElement(field, 0, top);
    st.scrollY = field->scrollTop;
    st.scrollX = 0;
  } else {
    const int width = std::max(1, box.content.width);
    if (caret.x - st.scrollX > width - 1) st.scrollX = caret.x - width + 1;
    if (caret.x < st.scrollX) st.scrollX = caret.x;
    st.scrollX = std::clamp(st.scrollX, 0, std::max(0, text->Width() - width + 1));
    st.scrollY = 0;
  }
}

void FieldEditor::MoveTo(Document& doc, DomNode* field, FieldState& st, size_t to, bool extend) {
  st.joinable = false;
  st.caret = Whole(st.text, to);
  if (!extend) st.anchor = st.caret;
  ShowCaret(doc, field, st);
}

bool FieldEditor::Replace(Document& doc, DomNode* field, FieldState& st, size_t from, size_t to,
                          std::u16string insert, bool typed) {
  from = Whole(st.text, std::min(from, st.text.size()));
  to = Whole(st.text, std::clamp(to, from, st.text.size()));
  const int most = MaxLength(field);
  if (most >= 0) {
    const int64_t room = int64_t{most} - static_cast<int64_t>(st.text.size() - (to - from));
    if (room < static_cast<int64_t>(insert.size())) insert.resize(Whole(insert, static_cast<size_t>(std::max<int64_t>(room, 0))));
    if (insert.empty() && from == to) return false;
  }
  std::u16string text = st.text.substr(0, from) + insert + st.text.substr(to);
  st.wantX = -1;
  if (text == st.text) {
    MoveTo(doc, field, st, from + insert.size(), false);
    return false;
  }
  Remember(st, from, st.text.substr(from, to - from), insert, typed);
  st.text = text;
  st.anchor = st.caret = from + insert.size();
  Show(doc, field, st, typed);
  return true;
}

void FieldEditor::Show(Document& doc, DomNode* field, FieldState& st, bool typed) {
  doc.SetControlValue(field, Utf16ToUtf8(st.text));
  ShowCaret(doc, field, st);
  if (typed) doc.FireEvent(field, "oninput");
  doc.PropertyChanged(field, "value");
}

void FieldEditor::Remember(FieldState& st, size_t at, const std::u16string& removed, const std::u16string& inserted,
                           bool typed) {
  // The most a field keeps to take back: enough steps for any typing session, never a copy of
  // a huge text area per keystroke.
  constexpr size_t kMostSteps = 100;
  constexpr size_t kMostChars = size_t{1} << 20;
  st.redo.clear();
  // Typing over a selection starts a run of typing that the next characters join.
  const FieldEdit::Kind kind = typed && !inserted.empty() ? FieldEdit::kTyped
                               : !typed && inserted.empty() && !removed.empty() ? FieldEdit::kDeleted
                                                                                : FieldEdit::kOther;
  const bool collapsed = st.anchor == st.caret;
  if (st.joinable && collapsed && !st.undo.empty() && st.undo.back().kind == kind && kind != FieldEdit::kOther) {
    FieldEdit& last = st.undo.back();
    if (kind == FieldEdit::kTyped && removed.empty() && at == last.at + last.inserted.size()) {
      last.inserted += inserted;
      return;
    }
    if (kind == FieldEdit::kDeleted && at + removed.size() == last.at) {  // Backspace
      last.removed.insert(0, removed);
      last.at = at;
      return;
    }
    if (kind == FieldEdit::kDeleted && at == last.at) {  // Delete
      last.removed += removed;
      return;
    }
  }
  st.undo.push_back(FieldEdit{at, removed, inserted, st.anchor, st.caret, kind});
  st.joinable = kind != FieldEdit::kOther;
  // The oldest steps go first; the newest is always kept.
  size_t chars = 0;
  for (const FieldEdit& e : st.undo) chars += e.Size();
  size_t drop = 0;
  while (st.undo.size() - drop > 1 && (st.undo.size() - drop > kMostSteps || chars > kMostChars)) {
    chars -= st.undo[drop++].Size();
  }
  st.undo.erase(st.undo.begin(), st.undo.begin() + static_cast<std::ptrdiff_t>(drop));
}

bool FieldEditor::TakeBack(Document& doc, DomNode* field, FieldState& st, bool again) {
  std::vector<FieldEdit>& from = again ? st.redo : st.undo;
  if (from.empty() || IsReadOnly(field)) return false;
  FieldEdit step = std::move(from.back());
  from.pop_back();
  const std::u16string& gone = again ? step.removed : step.inserted;
  const std::u16string& back = again ? step.inserted : step.removed;
  if (step.at > st.text.size() || st.text.compare(step.at, gone.size(), gone) != 0) {
    st.ForgetSteps();
    return false;
  }
  st.text = st.text.substr(0, step.at) + back + st.text.substr(step.at + gone.size());
  if (again) {
    st.anchor = st.caret = step.at + step.inserted.size();
    st.undo.push_back(std::move(step));
  } else {
    st.anchor = Whole(st.text, std::min(step.anchor, st.text.size()));
    st.caret = Whole(st.text, std::min(step.caret, st.text.size()));
    st.redo.push_back(std::move(step));
  }
  st.joinable = false;
  st.wantX = -1;
  Show(doc, field, st, true);
  return true;
}

bool FieldEditor::Key(Document& doc, int virtualKey, bool shift, bool ctrl) {
  DomNode* field = doc.FocusedElement();
  if (!IsTextField(field)) return false;
  FieldState& st = Sync(doc, field);
  const size_t start = std::min(st.anchor, st.caret), end = std::max(st.anchor, st.caret);
  const bool area = IsArea(field), readOnly = IsReadOnly(field), password = IsPassword(field);
  auto copy = [&] {
    if (password || start == end) return;
    platform::user::WriteClipboardText(Utf16ToUtf8(st.text.substr(start, end - start)));
  };
  auto paste = [&] {
    std::string clip;
    if (readOnly || !platform::user::ReadClipboardText(&clip)) return;
    Replace(doc, field, st, start, end, ClipText(Utf8ToUtf16(clip), area), true);
  };
  switch (virtualKey) {
    case VK_LEFT:
    case VK_RIGHT: {
      const bool left = virtualKey == VK_LEFT;
      size_t to;
      if (!shift && start != end && !ctrl) to = left ? start : end;
      else if (ctrl) to = left ? PreviousWord(st.text, st.caret) : NextWord(st.text, st.caret);
      else to = left ? PreviousChar(st.text, st.caret) : NextChar(st.text, st.caret);
      st.wantX = -1;
      MoveTo(doc, field, st, to, shift);
      return true;
    }
    case VK_HOME:
    case VK_END: {
      const bool home = virtualKey == VK_HOME;
      size_t to = home ? 0 : st.text.size();
      if (area && !ctrl) {
        FieldShown shown;
        if (std::unique_ptr<layout::FieldText> text = Measure(doc, field, st, &shown)) {
          const size_t byte = shown.byteAt[st.caret];
          to = shown.PositionOf(home ? text->LineStart(byte) : text->LineEnd(byte));
        }
      }
      st.wantX = -1;
      MoveTo(doc, field, st, to, shift);
      return true;
    }
    case VK_UP:
    case VK_DOWN: {
      if (!area) return true;
      FieldShown shown;
      std::unique_ptr<layout::FieldText> text = Measure(doc, field, st, &shown);
      if (!text) return true;
      const size_t byte = shown.byteAt[st.caret];
      const int x = st.wantX >= 0 ? st.wantX : text->Caret(byte).x;
      const size_t to = shown.PositionOf(text->LineMove(byte, virtualKey == VK_UP ? -1 : 1, x));
      MoveTo(doc, field, st, to, shift);
      st.wantX = x;
      return true;
    }
    case VK_BACK:
    case VK_DELETE: {
      if (virtualKey == VK_DELETE && shift && !ctrl) {  // Shift+Delete cuts
        if (password) return true;
        copy();
        if (!readOnly && start != end) Replace(doc, field, st, start, end, u"", false);
        return true;
      }
      if (readOnly) return true;
      if (start != end) {
        Replace(doc, field, st, start, end, u"", false);
      } else if (virtualKey == VK_BACK) {
        if (st.caret > 0)
          Replace(doc, field, st, ctrl ? PreviousWord(st.text, st.caret) : PreviousChar(st.text, st.caret), st.caret,
                  u"", false);
      } else if (st.caret < st.text.size()) {
        Replace(doc, field, st, st.caret, ctrl ? NextWord(st.text, st.caret) : NextChar(st.text, st.caret), u"",
                false);
      }
      return true;
    }
    case VK_INSERT:
      if (ctrl && !shift) copy();
      else if (shift && !ctrl) paste();
      return true;
    default:
      break;
  }
  if (ctrl && shift && virtualKey == 'Z') {  // Ctrl+Shift+Z: again, as Ctrl+Y
    TakeBack(doc, field, st, true);
    return true;
  }
  if (!ctrl || shift) return false;
  switch (virtualKey) {
    case 'Z': TakeBack(doc, field, st, false); return true;
    case 'Y': TakeBack(doc, field, st, true); return true;
    case 'A':
      st.anchor = 0;
      st.caret = st.text.size();
      st.wantX = -1;
      st.joinable = false;
      ShowCaret(doc, field, st);
      return true;
    case 'C': copy(); return true;
    case 'X':
      if (password) return true;  // what a password field holds is never copied out
      copy();
      if (!readOnly && start != end) Replace(doc, field, st, start, end, u"", false);
      return true;
    case 'V': paste(); return true;
    default: return false;
  }
}

void FieldEditor::Type(Document& doc, char32_t character) {
  DomNode* field = doc.FocusedElement();
  if (!IsTextField(field) || IsReadOnly(field)) return;
  const bool area = IsArea(field);
  if (character < 0x20 && !(area && (character == U'\r' || character == U'\n'))) return;
  if (character == 0x7F) return;  // Ctrl+Backspace's character: the key did its work
  if (character == U'\r') character = U'\n';
  FieldState& st = Sync(doc, field);
  std::u16string insert;
  if (character >= 0x10000) {
    insert += static_cast<char16_t>(0xD800 + ((character - 0x10000) >> 10));
    insert += static_cast<char16_t>(0xDC00 + ((character - 0x10000) & 0x3FF));
  } else {
    insert += static_cast<char16_t>(character);
  }
  Replace(doc, field, st, std::min(st.anchor, st.caret), std::max(st.anchor, st.caret), insert, true);
}

size_t FieldEditor::PositionAt(Document& doc, const DomNode* field, FieldState& st, int clientX, int clientY) {
  layout::Rect content;
  FieldShown shown;
  std::unique_ptr<layout::FieldText> text = Measure(doc, field, st, &shown);
  if (!text || !TextOrigin(doc, field, st, &content, nullptr)) return st.caret;
  cairo_matrix_t moved;
  if (MovedInView(doc, field, &moved)) {
    // The point is where the field shows it: taken back to where its layout has it.
    if (cairo_matrix_invert(&moved) != CAIRO_STATUS_SUCCESS) return st.caret;
    double x = clientX + 0.5, y = clientY + 0.5;
    cairo_matrix_transform_point(&moved, &x, &y);
    clientX = layout::WholePixel(x);
    clientY = layout::WholePixel(y);
  }
  return Whole(st.text, shown.PositionOf(text->IndexAt(clientX - content.x, clientY - content.y)));
}

void FieldEditor::Press(Document& doc, DomNode* field, int clientX, int clientY) {
  if (!IsTextField(field) || doc.FocusedElement() != field) return;
  FieldState& st = Sync(doc, field);
  st.wantX = -1;
  MoveTo(doc, field, st, PositionAt(doc, field, st, clientX, clientY), false);
  StateOf(doc).dragging = field;
}

bool FieldEditor::Drag(Document& doc, int clientX, int clientY) {
  DomNode* field = StateOf(doc).dragging;
  if (field == nullptr) return false;
  if (doc.FocusedElement() != field) {
    StateOf(doc).dragging = nullptr;
    return false;
  }
  FieldState& st = Sync(doc, field);
  MoveTo(doc, field, st, PositionAt(doc, field, st, clientX, clientY), true);
  return true;
}

void FieldEditor::Release(Document& doc) {
  if (doc.fieldEditing_) doc.fieldEditing_->dragging = nullptr;
}

void FieldEditor::DoubleClick(Document& doc, int clientX, int clientY) {
  DomNode* field = doc.FocusedElement();
  if (!IsTextField(field)) return;
  FieldState& st = Sync(doc, field);
  if (st.text.empty()) return;
  size_t at = PositionAt(doc, field, st, clientX, clientY);
  // The word whose character is at the point (the one before it at the end of the text).
  if (at >= st.text.size() || (at > 0 && st.text[at] == u'\n')) at = PreviousChar(st.text, at);
  if (st.text[at] == u'\n') return;
  const int kind = Kind(st.text[at]);
  size_t from = at, to = at;
  while (from > 0 && Kind(st.text[from - 1]) == kind && st.text[from - 1] != u'\n') --from;
  while (to < st.text.size() && Kind(st.text[to]) == kind && st.text[to] != u'\n') ++to;
  st.anchor = Whole(st.text, from);
  st.caret = Whole(st.text, to);
  st.wantX = -1;
  st.joinable = false;
  StateOf(doc).dragging = nullptr;
  ShowCaret(doc, field, st);
}

FieldEditor::MenuState FieldEditor::MenuOf(Document& doc, DomNode* field) {
  MenuState menu;
  if (!IsTextField(field)) return menu;
  FieldState& st = Sync(doc, field);
  const bool selected = st.anchor != st.caret, readOnly = IsReadOnly(field), password = IsPassword(field);
  menu.undo = !readOnly && !st.undo.empty();
  menu.copy = selected && !password;
  menu.cut = menu.copy && !readOnly;
  menu.clear = selected && !readOnly;
  std::string clip;
  menu.paste = !readOnly && platform::user::ReadClipboardText(&clip) && !clip.empty();
  return menu;
}

void FieldEditor::WindowFocus(Document& doc, bool has) {
  FieldEditing& editing = StateOf(doc);
  if (editing.windowFocused == has) return;
  editing.windowFocused = has;
  // The caret or the focus ring comes or goes.
  if (doc.FocusedElement() != nullptr) LookChanged(doc);
}

bool FieldEditor::WindowFocused(Document& doc) { return StateOf(doc).windowFocused; }

void FieldEditor::CaretToEnd(Document& doc, DomNode* field) {
  if (!IsTextField(field)) return;
  FieldState& st = Sync(doc, field);
  st.wantX = -1;
  MoveTo(doc, field, st, st.text.size(), false);
}

void FieldEditor::Selection(Document& doc, DomNode* field, int* start, int* end) {
  FieldState& st = Sync(doc, field);
  *start = static_cast<int>(std::min(st.anchor, st.caret));
  *end = static_cast<int>(std::max(st.anchor, st.caret));
}

void FieldEditor::Select(Document& doc, DomNode* field, int start, int end) {
  FieldState& st = Sync(doc, field);
  const size_t size = st.text.size();
  const size_t e = static_cast<size_t>(std::clamp<int64_t>(end, 0, static_cast<int64_t>(size)));
  const size_t s = std::min(static_cast<size_t>(std::clamp<int64_t>(start, 0, static_cast<int64_t>(size))), e);
  st.anchor = Whole(st.text, s);
  st.caret = Whole(st.text, e);
  st.wantX = -1;
  st.joinable = false;
  ShowCaret(doc, field, st);
}

std::vector<layout::Rect> FieldEditor::PaintedAreas(Document& doc) {
  DomNode* field = doc.FocusedElement();
  if (!IsTextField(field)) return {};
  layout::ElementBox box;
  if (!doc.ElementBox(field, &box) || !box.displayed || !doc.Layout().Shows(field->layoutId)) return {};
  const int dx = box.fixed ? 0 : doc.ScrollLeft(), dy = box.fixed ? 0 : doc.ScrollTop();
  // The page's own run of the field's text may reach past the field: all of it is the field's.
  return {layout::Rect{box.padding.x - dx, box.padding.y - dy, std::max(box.padding.width, box.scrollWidth),
                       std::max(box.padding.height, box.scrollHeight)}};
}

void FieldEditor::Paint(Document& doc, uint32_t* pixels, int width, int height, int stride) {
  DomNode* field = doc.FocusedElement();
  if (!IsTextField(field) || pixels == nullptr || !doc.Layout().Shows(field->layoutId)) return;
  FieldState& st = Sync(doc, field);
  layout::Rect content, clip;
  FieldShown shown;
  std::unique_ptr<layout::FieldText> text = Measure(doc, field, st, &shown);
  if (!text || !TextOrigin(doc, field, st, &content, &clip)) return;
  const size_t start = std::min(st.anchor, st.caret), end = std::max(st.anchor, st.caret);
  // The text stays off a scroll bar over the field's edge.
  layout::PageLayout::Scrollbar bar;
  if (doc.Layout().ScrollbarOf(field->layoutId, &bar)) clip.width = std::max(0, clip.width - bar.track.width);
  cairo_matrix_t moved;
  const bool transformed = MovedInView(doc, field, &moved);
  text->Paint(pixels, width, height, stride, content.x, content.y, clip, shown.byteAt[start], shown.byteAt[end],
              StateOf(doc).windowFocused ? shown.byteAt[st.caret] : std::string::npos, transformed ? &moved : nullptr);
}

bool FindFieldMember(const DomNode* node, const std::u16string& name, bool caseSensitive, DISPID* id) {
  if (!FieldEditor::IsTextField(node)) return false;
  for (const FieldMemberName& m : kFieldMembers) {
    if (caseSensitive ? name == m.name : platform::EqualsNoCase(name, m.name)) {
      *id = m.id;
      return true;
    }
  }
  return false;
}

HRESULT InvokeFieldMember(Document* doc, DomNode* node, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO*) {
  const FieldMemberName* member = nullptr;
  for (const FieldMemberName& m : kFieldMembers) {
    if (m.id == id) member = &m;
  }
  if (member == nullptr || doc == nullptr || !FieldEditor::IsTextField(node)) return DISP_E_MEMBERNOTFOUND;
  if (member->method && (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  auto number = [&](UINT i, int fallback) {
    const VARIANT* v = NodeMemberArg(params, i);
    if (v == nullptr || v->vt == VT_EMPTY) return fallback;
    VARIANT n;
    VariantInit(&n);
    int out = fallback;
    if (SUCCEEDED(VariantChangeType(&n, v, 0, VT_R8)) && n.dblVal == n.dblVal) {
      out = static_cast<int>(std::clamp(n.dblVal, -2147483648.0, 2147483647.0));
    }
    VariantClear(&n);
    return out;
  };
  int start = 0, end = 0;
  FieldEditor::Selection(*doc, node, &start, &end);
  switch (id) {
    case kSelectionStart:
    case kSelectionEnd:
      if (put) {
        const int v = number(0, 0);
        if (id == kSelectionStart) FieldEditor::Select(*doc, node, v, std::max(v, end));
        else FieldEditor::Select(*doc, node, std::min(start, std::max(v, 0)), v);
        return S_OK;
      }
      if (result != nullptr) {
        VariantClear(result);
        result->vt = VT_I4;
        result->lVal = id == kSelectionStart ? start : end;
      }
      return S_OK;
    case kSetSelectionRange:
      FieldEditor::Select(*doc, node, number(0, 0), number(1, 0));
      return S_OK;
    case kSelect:
      // Selecting a field's whole text gives it the keys too, so that what the user types next
      // replaces that text (a box put up to rename something selects the old name and expects
      // the new one typed over it). A field that cannot have the focus only has its text
      // selected.
      if (doc->FocusedElement() != node && doc->TakesFocus(node)) doc->Focus(node);
      FieldEditor::Select(*doc, node, 0, 0x7FFFFFFF);
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace platform::html
