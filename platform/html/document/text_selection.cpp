// The page's text selection. The layout knows the text as pieces with boxes (layout::TextRun);
// the page knows it as text nodes. A selection's ends are kept as text nodes and offsets, and
// each use maps them onto the pieces laid out now: the pieces between two elements of one
// element are that element's text nodes there, written one after another. Nothing here keeps
// a node the page may have dropped: the ends are looked for among the document's own nodes
// before they are read.
#include "platform/html/document/text_selection.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/field_editing.h"
#include "platform/text.h"
#include "platform/user/clipboard.h"
#include "platform/user/input.h"

namespace platform::html {

namespace {


struct TextPoint {
  DomNode* node = nullptr;  // a text node; null: no selection
  size_t offset = 0;        // UTF-16 units into its text
  bool operator==(const TextPoint&) const = default;
};

}  // namespace

namespace {

// A place in the laid-out text: a piece and a byte of its text.
struct RunPlace {
  size_t run = 0;
  size_t byte = 0;
  auto operator<=>(const RunPlace&) const = default;
};

// The text nodes one stretch of laid-out pieces comes from.
struct Stretch {
  std::vector<DomNode*> nodes;
  std::vector<size_t> starts;  // where each node's text begins in the stretch, in bytes
  size_t size = 0;
  // Bytes at the stretch's start that the layout's parser dropped (a line break right after a
  // pre's start tag).
  size_t skip = 0;
  std::vector<size_t> runs;  // its pieces of text (breaks left out), in order
};

size_t Utf16Length(const std::string& utf8) { return Utf8ToUtf16(utf8).size(); }

// The bytes of `utf8` that its first `units` UTF-16 units take.
size_t BytesOfUnits(const std::string& utf8, size_t units) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  return std::min(utf8.size(), Utf16ToUtf8(wide.substr(0, std::min(units, wide.size()))).size());
}

class TextMap {
 public:
  explicit TextMap(Document& doc) : doc_(doc), runs_(doc.Layout().TextRuns()) {
    std::map<std::pair<uint32_t, uint32_t>, std::string> laidOut;
    for (size_t i = 0; i < runs_.size(); ++i) {
      const layout::TextRun& run = runs_[i];
      const auto key = std::make_pair(run.owner, run.after);
      auto found = stretchOf_.find(key);
      if (found == stretchOf_.end()) found = stretchOf_.emplace(key, MakeStretch(run.owner, run.after)).first;
      runStretch_.push_back(found->second);
      if (run.kind == layout::TextRun::kBreak) continue;
      stretches_[found->second].runs.push_back(i);
      laidOut[key] += run.text;
    }
    for (const auto& [key, text] : laidOut) {
      Stretch& s = stretches_[stretchOf_[key]];
      std::string page;
      for (const DomNode* n : s.nodes) page += n->text;
      if (page.size() > text.size() && page.compare(page.size() - text.size(), text.size(), text) == 0) {
        s.skip = page.size() - text.size();
      }
    }
  }

  const std::vector<layout::TextRun>& Runs() const { return runs_; }

  bool PlaceOf(const TextPoint& point, RunPlace* place) const {
    auto found = nodePlace_.find(point.node);
    if (found == nodePlace_.end()) return false;
    const Stretch& s = stretches_[found->second.first];
    if (s.runs.empty()) return false;
    const size_t nodeIndex = found->second.second;
    const size_t inStretch = s.starts[nodeIndex] + BytesOfUnits(point.node->text, point.offset);
    const size_t laidOut = inStretch > s.skip ? inStretch - s.skip : 0;
    for (size_t r : s.runs) {
      const layout::TextRun& run = runs_[r];
      if (laidOut <= run.offset + run.text.size()) {
        *place = RunPlace{r, laidOut > run.offset ? laidOut - run.offset : 0};
        return true;
      }
    }
    *place = RunPlace{s.runs.back(), runs_[s.runs.back()].text.size()};
    return true;
  }

  bool PointOf(const RunPlace& place, TextPoint* point) const {
    if (place.run >= runs_.size()) return false;
    const Stretch& s = stretches_[runStretch_[place.run]];
    if (s.nodes.empty()) return false;
    const size_t inStretch = s.skip + runs_[place.run].offset + std::min(place.byte, runs_[place.run].text.size());
    size_t k = 0;
    while (k + 1 < s.nodes.size() && s.starts[k + 1] <= inStretch) ++k;
    const std::string& text = s.nodes[k]->text;
    point->node = s.nodes[k];
    point->offset = Utf16Length(text.substr(0, std::min(inStretch - s.starts[k], text.size())));
    return true;
  }

  // The piece nearest a point of the view: on its line the nearest along it, else on the
  // nearest line. `exact` when the point is on the piece itself.
  bool PlaceAt(int clientX, int clientY, RunPlace* place, bool* exact) const {
    int64_t bestY = INT64_MAX, bestX = INT64_MAX;
    size_t best = runs_.size();
    for (size_t i = 0; i < runs_.size(); ++i) {
      const layout::TextRun& run = runs_[i];
      // The words are what the pointer reaches; a point between two is nearer one of them.
      if (!run.shown || run.kind != layout::TextRun::kWord || stretches_[runStretch_[i]].nodes.empty()) continue;
      const int64_t x = int64_t{clientX} + (run.fixed ? 0 : doc_.ScrollLeft());
      const int64_t y = int64_t{clientY} + (run.fixed ? 0 : doc_.ScrollTop());
      const int64_t dy = y < run.box.y ? run.box.y - y : y >= run.box.Bottom() ? y - run.box.Bottom() + 1 : 0;
      const int64_t dx = x < run.box.x ? run.box.x - x : x >= run.box.Right() ? x - run.box.Right() + 1 : 0;
      if (dy < bestY || (dy == bestY && dx < bestX)) {
        best = i;
        bestY = dy;
        bestX = dx;
      }
    }
    if (best == runs_.size()) return false;
    const layout::TextRun& run = runs_[best];
    const int64_t x = int64_t{clientX} + (run.fixed ? 0 : doc_.ScrollLeft());
    const int inside = static_cast<int>(std::clamp<int64_t>(x - run.box.x, -1, int64_t{run.box.width} + 1));
    *place = RunPlace{best, doc_.Layout().TextRunByteAt(best, inside)};
    if (exact != nullptr) *exact = bestX == 0 && bestY == 0;
    return true;
  }

 private:
  size_t MakeStretch(uint32_t owner, uint32_t after) {
    const size_t index = stretches_.size();
    stretches_.emplace_back();
    DomNode* parent = doc_.NodeOfLayoutId(owner);
    if (parent == nullptr || parent->kind != DomNode::kElement) return index;
    size_t i = 0;
    if (after != 0) {
      // Where each element child stands, found once for a parent of many (a long table's body).
      auto [places, fresh] = childPlaces_.try_emplace(parent);
      if (fresh) {
        for (size_t k = 0; k < parent->children.size(); ++k) {
          if (parent->children[k]->kind == DomNode::kElement) places->second[parent->children[k]->layoutId] = k;
        }
      }
      const auto found = places->second.find(after);
      if (found == places->second.end()) return index;
      i = found->second + 1;
    }
    Stretch& s = stretches_.back();
    for (; i < parent->children.size() && parent->children[i]->kind != DomNode::kElement; ++i) {
      DomNode* n = parent->children[i];
      if (n->kind != DomNode::kText) continue;
      nodePlace_[n] = {index, s.nodes.size()};
      s.nodes.push_back(n);
      s.starts.push_back(s.size);
      s.size += n->text.size();
    }
    return index;
  }

  Document& doc_;
  const std::vector<layout::TextRun>& runs_;
  std::vector<Stretch> stretches_;
  std::map<std::pair<uint32_t, uint32_t>, size_t> stretchOf_;
  std::vector<size_t> runStretch_;
  std::map<const DomNode*, std::pair<size_t, size_t>> nodePlace_;
  std::unordered_map<const DomNode*, std::unordered_map<uint32_t, size_t>> childPlaces_;
};

}  // namespace

// A boundary point as the page's ranges have it: a node of any kind and an offset in it (its
// characters, or its children for an element or the document).
struct BoundaryPoint {
  DomNode* node = nullptr;
  size_t offset = 0;
};

// The page's nodes in tree order, to compare boundary points and to look along the text for
// the nearest laid-out text node.
class TreeOrder {
 public:
  explicit TreeOrder(DomNode* root) {
    if (root != nullptr) Walk(root);
  }
  bool Has(const DomNode* n) const { return place_.count(n) != 0; }
  // Where the point stands among the nodes: the index of the node right after it, and for a
  // node of characters the characters before it. Equal keys are the same place in the text.
  // A point whose node is not among them stands past the last.
  std::pair<size_t, size_t> Key(const BoundaryPoint& p) const {
    const auto node = place_.find(p.node);
    if (node == place_.end()) return {nodes_.size(), 0};
    if (p.node->kind != DomNode::kElement) return {node->second, p.offset};
    if (p.offset < p.node->children.size()) {
      const auto child = place_.find(p.node->children[p.offset]);
      if (child != place_.end()) return {child->second, 0};
    }
    return {end_[node->second], 0};
  }
  const std::vector<DomNode*>& Nodes() const { return nodes_; }

 private:
  void Walk(DomNode* root) {
    std::vector<std::pair<DomNode*, size_t>> stack{{root, 0}};
    place_[root] = 0;
    nodes_.push_back(root);
    end_.push_back(0);
    while (!stack.empty()) {
      auto& [n, next] = stack.back();
      if (next < n->children.size()) {
        DomNode* child = n->children[next++];
        place_[child] = nodes_.size();
        nodes_.push_back(child);
        end_.push_back(0);
        stack.emplace_back(child, 0);
        continue;
      }
      end_[place_[n]] = nodes_.size();
      stack.pop_back();
    }
  }
  std::vector<DomNode*> nodes_;
  std::vector<size_t> end_;  // past each node's last descendant
  std::unordered_map<const DomNode*, size_t> place_;
};

struct TextSelecting {
  TextPoint anchor;
  TextPoint focus;
  // The ends the page's script gave (null: the user's selection): told back as given, while
  // `anchor` and `focus` are the laid-out text between them.
  BoundaryPoint scriptAnchor;
  BoundaryPoint scriptFocus;
  std::unique_ptr<TreeOrder> order;
  uint64_t orderTree = ~uint64_t{0};
  bool dragging = false;      // a held button moves the focus
  bool layoutShows = false;   // the layout was last handed selected parts
  // The map of the text as laid out, kept while the layout's text and the tree stay as they
  // were: a drag asks for it at every move.
  std::unique_ptr<TextMap> map;
  uint64_t mapRuns = ~uint64_t{0};
  uint64_t mapTree = ~uint64_t{0};
};

namespace {

const TreeOrder& OrderOf(Document& doc, TextSelecting& st) {
  if (!st.order || st.orderTree != doc.TreeVersion()) {
    st.order = std::make_unique<TreeOrder>(doc.Root());
    st.orderTree = doc.TreeVersion();
  }
  return *st.order;
}

size_t NodeLength(const DomNode* n) {
  if (n->kind == DomNode::kText || n->kind == DomNode::kComment) return Utf16Length(n->text);
  return n->kind == DomNode::kDocumentType ? 0 : n->children.size();
}

// The user's selection from here on: the script's ends are forgotten.
void ForgetScriptEnds(TextSelecting& st) { st.scriptAnchor = st.scriptFocus = BoundaryPoint{}; }

const TextMap& MapOf(Document& doc, TextSelecting& st);

// The laid-out text at a boundary point: looking `forward` the first laid-out text at or after
// it, else the last at or before it; none (null) when there is no such text.
TextPoint TextAt(const TextMap& map, const TreeOrder& order, const BoundaryPoint& p, bool forward) {
  RunPlace place;
  if (p.node->kind == DomNode::kText && map.PlaceOf(TextPoint{p.node, p.offset}, &place)) {
    return TextPoint{p.node, p.offset};
  }
  const std::vector<DomNode*>& nodes = order.Nodes();
  size_t at = order.Key(p).first;
  // A node of characters that is not laid out is passed over whole.
  if (p.node->kind != DomNode::kElement) at += forward ? 1 : 0;
  if (forward) {
    for (size_t i = at; i < nodes.size(); ++i) {
      if (nodes[i]->kind == DomNode::kText && map.PlaceOf(TextPoint{nodes[i], 0}, &place)) return TextPoint{nodes[i], 0};
    }
    return TextPoint{};
  }
  for (size_t i = at; i-- > 0;) {
    if (nodes[i]->kind == DomNode::kText && map.PlaceOf(TextPoint{nodes[i], 0}, &place)) {
      return TextPoint{nodes[i], Utf16Length(nodes[i]->text)};
    }
  }
  return TextPoint{};
}

// The laid-out text between two boundary points, first and last in the page's order; one
// place twice (nothing between) when no laid-out text lies between them.
std::pair<TextPoint, TextPoint> TextBetweenPoints(const TextMap& map, const TreeOrder& order, BoundaryPoint a,
                                                  BoundaryPoint b, bool* backward) {
  const bool reversed = order.Key(b) < order.Key(a);
  if (backward != nullptr) *backward = reversed;
  if (reversed) std::swap(a, b);
  const TextPoint first = TextAt(map, order, a, true);
  const TextPoint last = TextAt(map, order, b, false);
  RunPlace from, to;
  if (first.node == nullptr || last.node == nullptr || !map.PlaceOf(first, &from) || !map.PlaceOf(last, &to) ||
      to < from) {
    return {first, first};
  }
  return {first, last};
}

const TextMap& MapOf(Document& doc, TextSelecting& st) {
  layout::PageLayout& page = doc.Layout();
  const uint64_t runs = page.TextRunsVersion();
  if (!st.map || st.mapRuns != runs || st.mapTree != doc.TreeVersion()) {
    st.map = std::make_unique<TextMap>(doc);
    st.mapRuns = runs;
    st.mapTree = doc.TreeVersion();
  }
  return *st.map;
}

// The selected bytes of each piece from `from` to `to`, in order.
template <typename Each>
void ForEachSelected(const TextMap& map, RunPlace from, RunPlace to, Each each) {
  if (to < from) std::swap(from, to);
  const std::vector<layout::TextRun>& runs = map.Runs();
  for (size_t i = from.run; i <= to.run && i < runs.size(); ++i) {
    const size_t size = runs[i].text.size();
    const size_t start = i == from.run ? std::min(from.byte, size) : 0;
    const size_t end = i == to.run ? std::min(to.byte, size) : size;
    if (runs[i].kind != layout::TextRun::kBreak && start >= end) continue;
    // A break counts once the selection passes it.
    if (runs[i].kind == layout::TextRun::kBreak && (i == from.run || i == to.run)) continue;
    each(i, start, end);
  }
}

// White space written between a table's rows and cells is in no line: it is no text the page shows.
bool InLine(const layout::TextRun& run) { return run.kind == layout::TextRun::kWord || run.cell != 0 || run.row == 0; }

// The element at the press when it is a control or a link, which keep the press to themselves.
const DomNode* PressKeeper(const DomNode* target) {
  for (const DomNode* n = target; n != nullptr; n = n->parent) {
    if (n->kind != DomNode::kElement) continue;
    if (n->tag == "input" || n->tag == "textarea" || n->tag == "select" || n->tag == "option" || n->tag == "button") {
      return n;
    }
    if (n->tag == "a" && n->Attribute("href") != nullptr) return n;
  }
  return nullptr;
}

}  // namespace

TextSelecting& TextSelection::StateOf(Document& doc) {
  if (!doc.textSelecting_) doc.textSelecting_ = std::make_shared<TextSelecting>();
  return *doc.textSelecting_;
}

void TextSelection::Changed(Document& doc) {
  doc.lookChanged_ = true;
  if (doc.root_ != nullptr) doc.FireEvent(doc.root_, "onselectionchange");
}

namespace {

// Whether the point is a text node of the page now (the page may have dropped it, or handed it
// to another document, since it was selected).
bool InPage(const std::vector<std::unique_ptr<DomNode>>& nodes, const DomNode* root, const TextPoint& point) {
  const bool owned = std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n.get() == point.node; });
  if (!owned || point.node->kind != DomNode::kText) return false;
  const DomNode* top = point.node;
  while (top->parent != nullptr) top = top->parent;
  return top == root;
}

}  // namespace

void TextSelection::PlaceScriptEnds(Document& doc, TextSelecting& st) {
  const TextMap& map = MapOf(doc, st);
  bool backward = false;
  auto [first, last] = TextBetweenPoints(map, OrderOf(doc, st), st.scriptAnchor, st.scriptFocus, &backward);
  st.anchor = backward ? last : first;
  st.focus = backward ? first : last;
}

bool TextSelection::Read(Document& doc, Ends* ends) {
  if (!doc.textSelecting_) return false;
  TextSelecting& st = *doc.textSelecting_;
  if (st.scriptAnchor.node != nullptr) {
    const TreeOrder& order = OrderOf(doc, st);
    // A node the page took out of itself (or handed to another document) ends the selection.
    if (!order.Has(st.scriptAnchor.node) || !order.Has(st.scriptFocus.node)) {
      ForgetScriptEnds(st);
      st.anchor = st.focus = TextPoint{};
      doc.lookChanged_ = true;
      return false;
    }
    for (BoundaryPoint* p : {&st.scriptAnchor, &st.scriptFocus}) p->offset = std::min(p->offset, NodeLength(p->node));
    PlaceScriptEnds(doc, st);
    if (ends != nullptr) {
      *ends = Ends{st.scriptAnchor.node, static_cast<int>(st.scriptAnchor.offset), st.scriptFocus.node,
                   static_cast<int>(st.scriptFocus.offset)};
      ends->backward = order.Key(st.scriptFocus) < order.Key(st.scriptAnchor);
    }
    return true;
  }
  if (st.anchor.node == nullptr) return false;
  if (!InPage(doc.nodes_, doc.root_, st.anchor) || !InPage(doc.nodes_, doc.root_, st.focus)) {
    st.anchor = st.focus = TextPoint{};
    st.dragging = false;
    doc.lookChanged_ = true;
    return false;
  }
  // Text the page changed since may be shorter now.
  st.anchor.offset = std::min(st.anchor.offset, Utf16Length(st.anchor.node->text));
  st.focus.offset = std::min(st.focus.offset, Utf16Length(st.focus.node->text));
  if (ends != nullptr) {
    *ends = Ends{st.anchor.node, static_cast<int>(st.anchor.offset), st.focus.node, static_cast<int>(st.focus.offset)};
    const TextMap& map = MapOf(doc, st);
    RunPlace a, f;
    ends->backward = map.PlaceOf(st.anchor, &a) && map.PlaceOf(st.focus, &f) && f < a;
  }
  return true;
}

void TextSelection::Press(Document& doc, DomNode* target, int clientX, int clientY, bool extend) {
  TextSelecting& st = StateOf(doc);
  st.dragging = false;
  const DomNode* keeper = PressKeeper(target);
  const bool had = Read(doc, nullptr);
  if (keeper != nullptr) {
    // The field takes the keyboard and selects in itself: the page's selection goes.
    if (had && FieldEditor::IsTextField(keeper)) {
      ForgetScriptEnds(st);
      st.anchor = st.focus = TextPoint{};
      Changed(doc);
    }
    return;
  }
  const TextMap& map = MapOf(doc, st);
  RunPlace place;
  bool exact = false;
  TextPoint point;
  const bool found = map.PlaceAt(clientX, clientY, &place, &exact) && map.PointOf(place, &point);
  if (extend && had && found) {
    ForgetScriptEnds(st);
    st.focus = point;
    st.dragging = true;
    Changed(doc);
    return;
  }
  ForgetScriptEnds(st);
  st.anchor = st.focus = TextPoint{};
  // Text the page keeps from the user starts no selection, nor does a press the page's
  // selectstart handler cancels.
  const bool selectable = found && map.Runs()[place.run].selectable;
  if (!selectable || !doc.BubbleEvent(target, "onselectstart")) {
    if (had) Changed(doc);
    return;
  }
  st.anchor = st.focus = point;
  st.dragging = true;
  Changed(doc);
}

void TextSelection::Drag(Document& doc, int clientX, int clientY) {
  if (!doc.textSelecting_ || !doc.textSelecting_->dragging) return;
  TextSelecting& st = *doc.textSelecting_;
  if (!Read(doc, nullptr)) {
    st.dragging = false;
    return;
  }
  const TextMap& map = MapOf(doc, st);
  RunPlace place;
  TextPoint point;
  if (!map.PlaceAt(clientX, clientY, &place, nullptr) || !map.PointOf(place, &point) || point == st.focus) return;
  st.focus = point;
  Changed(doc);
}

void TextSelection::Release(Document& doc) {
  if (doc.textSelecting_) doc.textSelecting_->dragging = false;
}

void TextSelection::SelectWord(Document& doc, DomNode* target, int clientX, int clientY) {
  if (PressKeeper(target) != nullptr) return;
  TextSelecting& st = StateOf(doc);
  st.dragging = false;
  const TextMap& map = MapOf(doc, st);
  RunPlace place;
  bool exact = false;
  if (!map.PlaceAt(clientX, clientY, &place, &exact)) return;
  const layout::TextRun& run = map.Runs()[place.run];
  if (run.kind != layout::TextRun::kWord || !run.selectable) return;
  // The characters of the piece, and the one under the pointer (the last at its end).
  const std::u16string wide = Utf8ToUtf16(run.text);
  size_t at = std::min(Utf16Length(run.text.substr(0, place.byte)), wide.empty() ? 0 : wide.size() - 1);
  if (wide.empty()) return;
  const int kind = platform::WordCharacterKind(wide[at]);
  size_t from = at, to = at + 1;
  while (from > 0 && platform::WordCharacterKind(wide[from - 1]) == kind) --from;
  while (to < wide.size() && platform::WordCharacterKind(wide[to]) == kind) ++to;
  TextPoint anchor, focus;
  if (!map.PointOf(RunPlace{place.run, Utf16ToUtf8(wide.substr(0, from)).size()}, &anchor) ||
      !map.PointOf(RunPlace{place.run, Utf16ToUtf8(wide.substr(0, to)).size()}, &focus)) {
    return;
  }
  // The word is one of what the press landed on: a box with no text of its own that lies over
  // text (a fixed bar, a button drawn by a picture) selects nothing under it.
  bool within = false;
  for (const DomNode* n = anchor.node; n != nullptr && !within; n = n->parent) within = n == target;
  if (!within) return;
  if (!doc.BubbleEvent(target, "onselectstart")) return;
  ForgetScriptEnds(st);
  st.anchor = anchor;
  st.focus = focus;
  Changed(doc);
}

bool TextSelection::Key(Document& doc, int virtualKey, bool shift, bool ctrl) {
  if (!ctrl || shift) return false;
  if (virtualKey == 'C' || virtualKey == VK_INSERT) {
    const std::string text = Text(doc);
    if (text.empty()) return false;
    platform::user::WriteClipboardText(text);
    return true;
  }
  if (virtualKey != 'A') return false;
  SelectAll(doc);
  return true;
}

bool TextSelection::SelectAll(Document& doc) {
  TextSelecting& st = StateOf(doc);
  st.dragging = false;
  TextPoint first, last;
  {
    const TextMap& map = MapOf(doc, st);
    const std::vector<layout::TextRun>& runs = map.Runs();
    size_t begin = runs.size(), end = runs.size();
    for (size_t i = 0; i < runs.size(); ++i) {
      if (!runs[i].selectable || runs[i].kind == layout::TextRun::kBreak) continue;
      if (begin == runs.size()) begin = i;
      end = i;
    }
    if (begin == runs.size() || !map.PointOf(RunPlace{begin, 0}, &first) ||
        !map.PointOf(RunPlace{end, runs[end].text.size()}, &last)) {
      return true;
    }
  }
  std::vector<DomNode*> body = doc.GetElementsByTagName("body");
  if (!body.empty() && !doc.BubbleEvent(body.front(), "onselectstart")) return false;
  ForgetScriptEnds(st);
  st.anchor = first;
  st.focus = last;
  Changed(doc);
  return true;
}

void TextSelection::SelectByScript(Document& doc, DomNode* anchor, int anchorOffset, DomNode* focus,
                                   int focusOffset) {
  TextSelecting& st = StateOf(doc);
  st.dragging = false;
  const TreeOrder& order = OrderOf(doc, st);
  if (anchor == nullptr || focus == nullptr || !order.Has(anchor) || !order.Has(focus)) return;
  st.scriptAnchor = BoundaryPoint{anchor, std::min(static_cast<size_t>(std::max(anchorOffset, 0)), NodeLength(anchor))};
  st.scriptFocus = BoundaryPoint{focus, std::min(static_cast<size_t>(std::max(focusOffset, 0)), NodeLength(focus))};
  PlaceScriptEnds(doc, st);
  Changed(doc);
}

void TextSelection::Clear(Document& doc) {
  if (!Read(doc, nullptr)) return;
  ForgetScriptEnds(*doc.textSelecting_);
  doc.textSelecting_->anchor = doc.textSelecting_->focus = TextPoint{};
  doc.textSelecting_->dragging = false;
  Changed(doc);
}

namespace {

// The text laid out between two points of it, as the clipboard gets it.
std::string TextOf(const TextMap& map, const TextPoint& a, const TextPoint& b) {
  RunPlace from, to;
  if (a.node == nullptr || b.node == nullptr || !map.PlaceOf(a, &from) || !map.PlaceOf(b, &to)) return std::string();
  const std::vector<layout::TextRun>& runs = map.Runs();
  std::string out;
  const layout::TextRun* previous = nullptr;  // the last piece of text written
  bool space = false;  // a collapsed white space is due before the next word of the line
  ForEachSelected(map, from, to, [&](size_t i, size_t start, size_t end) {
    const layout::TextRun& run = runs[i];
    if (!run.selectable || !InLine(run)) return;
    if (run.kind == layout::TextRun::kSpace && !run.preserved) {
      space = space || (run.shown && previous != nullptr);
      return;
    }
    // A preserved line break stands at a line's end, where the line leaves it out.
    if (!run.shown && !(run.kind == layout::TextRun::kSpace && run.preserved && run.visible)) return;
    if (previous != nullptr) {
      // Rows and blocks go on lines of their own, the cells of a row apart by a tab.
      const char* between = run.row != previous->row       ? "\n"
                            : run.cell != previous->cell   ? "\t"
                            : run.block != previous->block ? "\n"
                                                           : nullptr;
      if (between != nullptr && !out.empty() && out.back() != '\n') out += between;
      else if (between == nullptr && space) out += ' ';
    }
    space = false;
    previous = &run;
    out += run.kind == layout::TextRun::kBreak ? std::string("\n") : run.text.substr(start, end - start);
  });
  return out;
}

}  // namespace

std::string TextSelection::Text(Document& doc) {
  if (!Read(doc, nullptr)) return std::string();
  TextSelecting& st = *doc.textSelecting_;
  return TextOf(MapOf(doc, st), st.anchor, st.focus);
}

std::string TextSelection::TextBetween(Document& doc, DomNode* from, int fromOffset, DomNode* to, int toOffset) {
  TextSelecting& st = StateOf(doc);
  const TreeOrder& order = OrderOf(doc, st);
  if (from == nullptr || to == nullptr || !order.Has(from) || !order.Has(to)) return std::string();
  const BoundaryPoint a{from, std::min(static_cast<size_t>(std::max(fromOffset, 0)), NodeLength(from))};
  const BoundaryPoint b{to, std::min(static_cast<size_t>(std::max(toOffset, 0)), NodeLength(to))};
  const TextMap& map = MapOf(doc, st);
  auto [first, last] = TextBetweenPoints(map, order, a, b, nullptr);
  return TextOf(map, first, last);
}

std::vector<layout::Rect> TextSelection::BoxesBetween(Document& doc, DomNode* from, int fromOffset, DomNode* to,
                                                      int toOffset) {
  std::vector<layout::Rect> boxes;
  TextSelecting& st = StateOf(doc);
  const TreeOrder& order = OrderOf(doc, st);
  if (from == nullptr || to == nullptr || !order.Has(from) || !order.Has(to)) return boxes;
  const BoundaryPoint a{from, std::min(static_cast<size_t>(std::max(fromOffset, 0)), NodeLength(from))};
  const BoundaryPoint b{to, std::min(static_cast<size_t>(std::max(toOffset, 0)), NodeLength(to))};
  const TextMap& map = MapOf(doc, st);
  auto [first, last] = TextBetweenPoints(map, order, a, b, nullptr);
  RunPlace start, end;
  if (first.node == nullptr || !map.PlaceOf(first, &start) || !map.PlaceOf(last, &end)) return boxes;
  layout::PageLayout& page = doc.Layout();
  ForEachSelected(map, start, end, [&](size_t i, size_t begin, size_t stop) {
    const layout::TextRun& run = map.Runs()[i];
    if (!run.shown || !InLine(run) || run.kind == layout::TextRun::kBreak) return;
    layout::Rect box = run.box;
    box.x = layout::Rect::Clamped(int64_t{run.box.x} + page.TextRunX(i, begin));
    box.width = std::max(0, page.TextRunX(i, stop) - page.TextRunX(i, begin));
    if (!run.fixed) {
      box.x = layout::Rect::Clamped(int64_t{box.x} - doc.ScrollLeft());
      box.y = layout::Rect::Clamped(int64_t{box.y} - doc.ScrollTop());
    }
    // The pieces of one line that touch make one rectangle.
    if (!boxes.empty() && boxes.back().y == box.y && boxes.back().height == box.height &&
        boxes.back().Right() == box.x) {
      boxes.back().width += box.width;
      return;
    }
    boxes.push_back(box);
  });
  return boxes;
}

void TextSelection::ShowSelected(Document& doc) {
  if (!doc.textSelecting_) return;
  TextSelecting& st = *doc.textSelecting_;
  std::vector<layout::SelectedText> parts;
  if (Read(doc, nullptr) && st.anchor.node != nullptr && !(st.anchor == st.focus)) {
    const TextMap& map = MapOf(doc, st);
    RunPlace from, to;
    if (map.PlaceOf(st.anchor, &from) && map.PlaceOf(st.focus, &to)) {
      ForEachSelected(map, from, to, [&](size_t i, size_t start, size_t end) {
        const layout::TextRun& run = map.Runs()[i];
        if (run.selectable && run.shown && InLine(run) && start < end) parts.push_back(layout::SelectedText{i, start, end});
      });
    }
  }
  if (parts.empty() && !st.layoutShows) return;
  st.layoutShows = !parts.empty();
  doc.Layout().SetSelectedText(std::move(parts));
}

bool Document::ReadSelection(ScriptSelection* selection) {
  TextSelection::Ends ends;
  if (selection == nullptr || !TextSelection::Read(*this, &ends)) return false;
  // The script's ends may be the document itself.
  selection->anchorNode = NodeObject(this, ends.anchorNode);
  selection->anchorOffset = ends.anchorOffset;
  selection->focusNode = NodeObject(this, ends.focusNode);
  selection->focusOffset = ends.focusOffset;
  selection->backward = ends.backward;
  selection->text = TextSelection::Text(*this);
  return true;
}

void Document::ClearSelection() { TextSelection::Clear(*this); }

}  // namespace platform::html
