// The pieces of the page's text in the page's order, each with the element stretch it comes
// from, its box and whether the user may select it. The engine keeps a word, each white-space
// character and each line break as an element of its own, so the pieces of a stretch written
// one after another give back the stretch's text byte for byte. Nothing here changes the
// laid-out tree.
#include "platform/html/layout/text_runs.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include <litehtml/el_before_after.h>
#include <litehtml/el_text.h>

#include "platform/html/layout/page_container.h"
#include "platform/text.h"

namespace platform::html::layout {

namespace {

// The engine keeps a run's transformed text to itself; a pointer to the member reads it.
struct TextMembers : litehtml::el_text {
  static constexpr litehtml::tstring litehtml::el_text::*kText = &TextMembers::m_text;
  static constexpr litehtml::tstring litehtml::el_text::*kTransformed = &TextMembers::m_transformed_text;
  static constexpr bool litehtml::el_text::*kUseTransformed = &TextMembers::m_use_transformed;
};

bool IsInline(litehtml::style_display d) {
  return d == litehtml::display_inline || d == litehtml::display_inline_text || d == litehtml::display_inline_block ||
         d == litehtml::display_inline_table;
}

// What an element says of selecting its text: -1 no, 1 yes, 0 nothing (its parent's say goes).
int SaysSelectable(const litehtml::element::ptr& el) {
  const char* unselectable = el->get_attr("unselectable");
  if (unselectable != nullptr && platform::ToLowerAscii(unselectable) == "on") return -1;
  for (const char* property : {"user-select", "-webkit-user-select", "-moz-user-select", "-ms-user-select"}) {
    const char* v = el->get_style_property(property, false, nullptr);
    if (v == nullptr) continue;
    const std::string value = platform::ToLowerAscii(v);
    if (value == "none") return -1;
    if (value == "text" || value == "all" || value == "element" || value == "contain") return 1;
  }
  return 0;
}

struct Walk {
  std::vector<TextRun>* runs;
  std::vector<litehtml::element::ptr>* elements;
  // The last element with an id closed inside each owner, and how far its stretch has come.
  std::map<uint32_t, uint32_t> lastClosed;
  std::map<std::pair<uint32_t, uint32_t>, size_t> stretchBytes;

  struct Around {
    uint32_t owner = 0;
    bool selectable = true;
    bool control = false;  // inside a form control, whose text the control draws itself
    bool fixed = false;
    bool visible = true;  // visibility is inherited: each element's own value holds for its text
    uintptr_t block = 0, cell = 0, row = 0;
  };

  void Add(const litehtml::element::ptr& el, const Around& around, TextRun::Kind kind, std::string text) {
    TextRun run;
    run.kind = kind;
    run.owner = around.owner;
    run.after = lastClosed[around.owner];
    size_t& reached = stretchBytes[{run.owner, run.after}];
    run.offset = reached;
    reached += text.size();
    run.text = std::move(text);
    run.visible = around.visible;
    run.shown = around.visible && el->is_visible() && !el->skip();
    if (run.shown) {
      const litehtml::position p = PlacementOf(el);
      run.box = Rect{p.x, p.y, p.width, p.height};
    }
    run.preserved = el->get_white_space() == litehtml::white_space_pre ||
                    el->get_white_space() == litehtml::white_space_pre_wrap ||
                    el->get_white_space() == litehtml::white_space_pre_line;
    run.selectable = around.selectable && !around.control;
    run.fixed = around.fixed;
    run.block = around.block;
    run.cell = around.cell;
    run.row = around.row;
    runs->push_back(std::move(run));
    elements->push_back(el);
  }

  void Visit(const litehtml::element::ptr& el, Around around) {
    if (!el || el->get_display() == litehtml::display_none) return;
    // Generated content is no text of the page's.
    if (dynamic_cast<litehtml::el_before_after_base*>(el.get()) != nullptr) return;
    if (auto* text = dynamic_cast<litehtml::el_text*>(el.get())) {
      if (around.owner == 0 || around.control) return;
      // Preformatted white space comes as text of its own, one character a piece.
      const std::string& written = text->*TextMembers::kText;
      const bool space = !written.empty() && written.find_first_not_of(" \t\n\r\f") == std::string::npos;
      Add(el, around, space ? TextRun::kSpace : TextRun::kWord, written);
      return;
    }
    const uint32_t id = LayoutIdOf(el);
    const uint32_t outer = around.owner;
    // A break ends its line where it stands, in the block around it.
    if (el->is_break() && outer != 0 && !around.control) Add(el, around, TextRun::kBreak, std::string());
    if (id != 0) around.owner = id;
    around.visible = el->get_visibility() == litehtml::visibility_visible;
    const char* tag = el->get_tagName();
    if (tag != nullptr) {
      // A missing picture's alt text stands in for the picture: it is no text of the page's.
      for (const char* control : {"input", "textarea", "select", "option", "button", "img"}) {
        if (std::strcmp(tag, control) == 0) around.control = true;
      }
    }
    if (const int says = SaysSelectable(el); says != 0) around.selectable = says > 0;
    if (el->get_element_position() == litehtml::element_position_fixed) around.fixed = true;
    const litehtml::style_display display = el->get_display();
    if (!IsInline(display)) around.block = reinterpret_cast<uintptr_t>(el.get());
    if (display == litehtml::display_table_cell) around.cell = reinterpret_cast<uintptr_t>(el.get());
    if (display == litehtml::display_table_row) around.row = reinterpret_cast<uintptr_t>(el.get());
    const int count = static_cast<int>(el->get_children_count());
    for (int i = 0; i < count; ++i) {
      // The strut the page's text gets before a break that ends an empty line is none of its text.
      if (i + 1 < count && el->get_child(i + 1)->is_break() && DrawnText(el->get_child(i)) == kLineStrutText) continue;
      Visit(el->get_child(i), around);
    }
    if (id != 0 && outer != 0) lastClosed[outer] = id;
  }
};

}  // namespace

uint32_t LayoutIdOf(const litehtml::element::ptr& el) {
  const char* v = el ? el->get_attr(kLayoutIdAttribute) : nullptr;
  if (v == nullptr || *v == 0) return 0;
  char* end = nullptr;
  unsigned long id = std::strtoul(v, &end, 10);
  return (end != nullptr && *end == 0 && id <= 0xFFFFFFFFul) ? static_cast<uint32_t>(id) : 0;
}

std::vector<TextRun> CollectTextRuns(const litehtml::element::ptr& root, std::vector<litehtml::element::ptr>* elements) {
  std::vector<TextRun> runs;
  elements->clear();
  Walk walk{&runs, elements, {}, {}};
  walk.Visit(root, Walk::Around{});
  return runs;
}

std::string DrawnText(const litehtml::element::ptr& el) {
  auto* text = dynamic_cast<litehtml::el_text*>(el.get());
  if (text == nullptr) return std::string();
  return text->*TextMembers::kUseTransformed ? text->*TextMembers::kTransformed : text->*TextMembers::kText;
}

}  // namespace platform::html::layout
