// Tree walkers and node iterators (document.createTreeWalker, createNodeIterator): the nodes
// under a root in document order, those whose type whatToShow leaves out skipped, and the page's
// filter (a function, or an object with acceptNode) asked of the rest: FILTER_ACCEPT (1) shows
// a node, FILTER_SKIP (3) passes over it but not its children, FILTER_REJECT (2) passes over
// both for a walker and counts as skip for an iterator. The steps are the DOM's own algorithms.
// They keep their document's link and act no more once it went; nodes are never freed while it
// lives, so a node taken out of the tree meanwhile is still one to walk from.
#include <cmath>
#include <memory>

#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/dom_object.h"
#include "platform/html/document/element_object.h"
#include "platform/html/document/mode_members.h"

namespace platform::html {

namespace {

// Turns a script's property reads and method calls into steps through a DOM tree. NewNodeTraversal
// checks the arguments and builds one NodeTraversal object, which plays walker or iterator
// according to a flag; the member tables below say which ids each of the two answers to. InvokeEx
// looks the id up in its table, answers plain properties at once and sends a step to one of the
// private walking methods. These ask Accept about each candidate node and move the current node
// only when one is accepted. A failing filter is remembered for the rest of the step, so each
// walking method must look at that state after Accept and before it goes on.
enum TraversalMember : DISPID {
  kRoot = 1, kWhatToShow, kFilter, kExpandEntityReferences, kCurrentNode, kParentNode, kFirstChild, kLastChild,
  kPreviousSibling, kNextSibling, kPreviousNode, kNextNode, kDetach,
};

constexpr PageMember Method(const char16_t* name, DISPID id, uint8_t length) {
  return PageMember{name, PageMember::kMethod, id, length};
}
constexpr PageMember ReadOnly(const char16_t* name, DISPID id) { return PageMember{name, PageMember::kReadOnly, id}; }
// The value travels in the id field. DISPID is a signed 32-bit type, so SHOW_ALL (0xFFFFFFFF) is
// held there as -1 and has to be read back as unsigned.
constexpr PageMember Constant(const char16_t* name, uint32_t value) {
  return PageMember{name, PageMember::kConstant, static_cast<DISPID>(value)};
}

const PageMember kTreeWalkerMembers[] = {
    ReadOnly(u"root", kRoot), ReadOnly(u"whatToShow", kWhatToShow), ReadOnly(u"filter", kFilter),
    ReadOnly(u"expandEntityReferences", kExpandEntityReferences),
    PageMember{u"currentNode", PageMember::kProperty, kCurrentNode}, Method(u"parentNode", kParentNode, 0),
    Method(u"firstChild", kFirstChild, 0), Method(u"lastChild", kLastChild, 0),
    Method(u"previousSibling", kPreviousSibling, 0), Method(u"nextSibling", kNextSibling, 0),
    Method(u"previousNode", kPreviousNode, 0), Method(u"nextNode", kNextNode, 0),
};
// Shares its ids with the walker's table. An id left out here, such as currentNode or firstChild,
// is refused by the lookup in InvokeEx, so the code after it need not check which kind of object
// it serves.
const PageMember kNodeIteratorMembers[] = {
    ReadOnly(u"root", kRoot), ReadOnly(u"whatToShow", kWhatToShow), ReadOnly(u"filter", kFilter),
    ReadOnly(u"expandEntityReferences", kExpandEntityReferences), Method(u"previousNode", kPreviousNode, 0),
    Method(u"nextNode", kNextNode, 0), Method(u"detach", kDetach, 0),
};
const PageMember kNodeFilterMembers[] = {
    Constant(u"FILTER_ACCEPT", 1), Constant(u"FILTER_REJECT", 2), Constant(u"FILTER_SKIP", 3),
    Constant(u"SHOW_ALL", 0xFFFFFFFFu), Constant(u"SHOW_ELEMENT", 0x1), Constant(u"SHOW_ATTRIBUTE", 0x2),
    Constant(u"SHOW_TEXT", 0x4), Constant(u"SHOW_CDATA_SECTION", 0x8), Constant(u"SHOW_ENTITY_REFERENCE", 0x10),
    Constant(u"SHOW_ENTITY", 0x20), Constant(u"SHOW_PROCESSING_INSTRUCTION", 0x40), Constant(u"SHOW_COMMENT", 0x80),
    Constant(u"SHOW_DOCUMENT", 0x100), Constant(u"SHOW_DOCUMENT_TYPE", 0x200),
    Constant(u"SHOW_DOCUMENT_FRAGMENT", 0x400), Constant(u"SHOW_NOTATION", 0x800),
};

// Must stay equal to the FILTER_ values in kNodeFilterMembers, since Accept compares a page's
// answer with these directly.
constexpr int kAccept = 1, kReject = 2, kSkip = 3;

// The DOM's node type of a node, whose bit in whatToShow is 1 << (type - 1).
int NodeTypeOf(const DomNode* n) {
  // The tag is tested before the kind, so the document's root node gets 9 whatever its kind is. A
  // text node gives 3, and 1 << 2 is 0x4, SHOW_TEXT; the document gives 1 << 8, SHOW_DOCUMENT.
  if (n->tag == "#document") return 9;
  switch (n->kind) {
    case DomNode::kText: return 3;
    case DomNode::kComment: return 8;
    case DomNode::kDocumentType: return 10;
    case DomNode::kElement: return n->tag == kFragmentTag ? 11 : 1;
  }
  return 1;
}

// Finds the node's place by searching the parent's list, so one step costs time in proportion to
// the number of siblings. Gives null at either end of the list and for a node without a parent.
DomNode* Sibling(DomNode* n, int step) {
  if (n == nullptr || n->parent == nullptr) return nullptr;
  auto& kids = n->parent->children;
  for (size_t i = 0; i < kids.size(); ++i) {
    if (kids[i] != n) continue;
    if (step < 0) return i == 0 ? nullptr : kids[i - 1];
    return i + 1 < kids.size() ? kids[i + 1] : nullptr;
  }
  return nullptr;
}
DomNode* FirstChild(DomNode* n) { return n->children.empty() ? nullptr : n->children.front(); }
DomNode* LastChild(DomNode* n) { return n->children.empty() ? nullptr : n->children.back(); }

// One class for both kinds of object; walker_ is fixed at construction and picks the interface and
// the stepping methods. root_ and current_ are plain pointers, usable only while link_ still leads
// to the document, which is why InvokeEx asks the link before anything else.
class NodeTraversal : public PageObject {
 public:
  NodeTraversal(Document* doc, bool walker, DomNode* root, uint32_t whatToShow, IDispatch* filter)
      : PageObject(1), link_(doc->Link()), walker_(walker), root_(root), current_(root), whatToShow_(whatToShow),
        filter_(filter) {}

  const PageInterface* Interface() override { return walker_ ? &kTreeWalkerInterface : &kNodeIteratorInterface; }

  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                   IServiceProvider*) override {
    Document* doc = link_ != nullptr ? link_->Here() : nullptr;
    if (doc == nullptr) return E_ACCESSDENIED;
    if (result != nullptr) VariantInit(result);
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    const PageMember* member = nullptr;
    const PageInterface* iface = Interface();
    for (size_t i = 0; i < iface->memberCount && member == nullptr; ++i) {
      if (iface->members[i].id == id) member = &iface->members[i];
    }
    if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
    // A method read as a property: script then gets a function that calls it.
    if (member->kind == PageMember::kMethod && (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    if (put && id != kCurrentNode) return S_OK;  // read only
    switch (id) {
      case kRoot: SetDispatch(result, NodeObject(doc, root_)); return S_OK;
      case kWhatToShow:
        if (result != nullptr) {
          result->vt = VT_R8;
          // A double, because the mask is unsigned: SHOW_ALL reads as 4294967295, which a signed
          // 32-bit integer could not hold.
          result->dblVal = whatToShow_;
        }
        return S_OK;
      case kFilter:
        if (result != nullptr) {
          if (filter_) {
            result->vt = VT_DISPATCH;
            result->pdispVal = filter_.Get();
            // The variant gets a reference of its own, which its receiver releases; filter_ keeps
            // the one it has.
            filter_->AddRef();
          } else {
            result->vt = VT_NULL;
          }
        }
        return S_OK;
      case kExpandEntityReferences:
        if (result != nullptr) {
          result->vt = VT_BOOL;
          // False whatever the page passed, as NewNodeTraversal does not read the fourth argument.
          result->boolVal = VARIANT_FALSE;
        }
        return S_OK;
      case kCurrentNode:
        if (put) {
          // Any node of the document may become the current one; anything else is refused.
          const VARIANT* v = NodeMemberArg(params, 0);
          Document* owner = nullptr;
          DomNode* node = nullptr;
          if (v == nullptr || v->vt != VT_DISPATCH || v->pdispVal == nullptr ||
              !NodeOrDocumentObjectNode(v->pdispVal, &owner, &node) || owner != doc) {
            return RaiseDomException(error, "NOT_SUPPORTED_ERR", 9);
          }
          // The node need not lie under root_. The walking methods therefore also stop where the
          // parents run out, not just at the root.
          current_ = node;
          return S_OK;
        }
        SetDispatch(result, NodeObject(doc, current_));
        return S_OK;
      case kDetach: return S_OK;  // nothing to let go of
      default: break;
    }
    // Set while a step runs, so a filter that calls a stepping method of the same object gets this
    // exception instead of starting a second step inside the first. Property reads were answered
    // above and still work from within a filter.
    if (active_) return RaiseDomException(error, "INVALID_STATE_ERR", 11);
    active_ = true;
    failed_ = S_OK;
    // Borrowed from the caller for this one step, so that an exception thrown by the filter lands
    // in the caller's record. It is cleared again below because the pointer means nothing after
    // the call.
    error_ = error;
    DomNode* found = nullptr;
    if (walker_) {
      switch (id) {
        case kParentNode: found = ParentNode(doc); break;
        case kFirstChild: found = Children(doc, true); break;
        case kLastChild: found = Children(doc, false); break;
        case kNextSibling: found = Siblings(doc, true); break;
        case kPreviousSibling: found = Siblings(doc, false); break;
        case kNextNode: found = NextNode(doc); break;
        case kPreviousNode: found = PreviousNode(doc); break;
        default: break;
      }
    } else if (id == kNextNode || id == kPreviousNode) {
      found = Traverse(doc, id == kNextNode);
    }
    active_ = false;
    error_ = nullptr;
    // Must come before NodeObject: when the filter has taken the document away, failed_ is set and
    // `doc` may no longer be used.
    if (FAILED(failed_)) return failed_;
    SetDispatch(result, NodeObject(doc, found));
    return S_OK;
  }

 private:
  // What whatToShow and the filter say of `n`; a filter that throws ends the step (failed_).
  int Accept(Document* doc, DomNode* n) {
    // Once the filter has failed it is not asked again in this step. Answering reject also ends
    // the loops that descend while a node is not rejected, before they touch its children.
    if (FAILED(failed_)) return kReject;
    const int type = NodeTypeOf(n);
    // A type left out of the mask is skipped, not rejected, and the filter never hears of it. With
    // SHOW_TEXT (0x4) an element (bit 0x1) is passed over, yet the text inside it is still
    // reached.
    if ((whatToShow_ & (1u << (type - 1))) == 0) return kSkip;
    if (!filter_) return kAccept;
    VARIANT arg;
    VariantInit(&arg);
    SetDispatch(&arg, NodeObject(doc, n));
    DISPPARAMS params{&arg, nullptr, 1, 0};
    VARIANT answer;
    VariantInit(&answer);
    HRESULT hr = E_FAIL;
    ComPtr<IDispatchEx> object;
    DISPID acceptId = DISPID_UNKNOWN;
    // The name is looked up anew for each node. An object with acceptNode has that method called,
    // even if it is itself a function; without one the object's default member is called, which is
    // how a plain function runs.
    if (SUCCEEDED(filter_->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(object.Out())))) {
      BSTR name = SysAllocString(u"acceptNode");
      if (FAILED(object->GetDispID(name, fdexNameCaseSensitive, &acceptId))) acceptId = DISPID_UNKNOWN;
      SysFreeString(name);
    }
    if (acceptId != DISPID_UNKNOWN) {
      hr = object->InvokeEx(acceptId, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &answer, error_, nullptr);
    } else {
      hr = filter_->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &answer, error_,
                           nullptr);
    }
    VariantClear(&arg);
    // The filter may have taken the document away (closed its window): nothing more is asked.
    if (link_->Here() == nullptr && SUCCEEDED(hr)) hr = E_ACCESSDENIED;
    if (FAILED(hr)) {
      failed_ = hr;
      VariantClear(&answer);
      return kReject;
    }
    VARIANT number;
    VariantInit(&number);
    int verdict = kSkip;
    // The answer is converted, so the string "1" accepts as the number 1 does. One that cannot be
    // converted leaves the verdict at skip.
    if (SUCCEEDED(VariantChangeType(&number, &answer, 0, VT_R8))) verdict = static_cast<int>(number.dblVal);
    VariantClear(&answer);
    // An iterator knows no rejection of a node's children: it only ever skips.
    if (!walker_ && verdict == kReject) verdict = kSkip;
    return verdict;
  }

  // Climbs to the nearest accepted ancestor. The root itself may be returned, but a walk that
  // starts at the root gives null. When nothing is accepted, current_ stays where it was.
  DomNode* ParentNode(Document* doc) {
    DomNode* node = current_;
    while (node != nullptr && node != root_) {
      node = node->parent;
      if (node != nullptr && Accept(doc, node) == kAccept) {
        current_ = node;
        return node;
      }
      if (FAILED(failed_)) return nullptr;
    }
    return nullptr;
  }

  // Finds the first or last visible child, where a skipped node's children stand in for it. Say
  // the current node holds S and D, S is skipped and its only child is rejected: the search enters
  // S, finds nothing, climbs back to S and goes on to D.
  DomNode* Children(Document* doc, bool first) {
    DomNode* node = first ? FirstChild(current_) : LastChild(current_);
    while (node != nullptr) {
      const int result = Accept(doc, node);
      if (FAILED(failed_)) return nullptr;
      if (result == kAccept) {
        current_ = node;
        return node;
      }
      if (result == kSkip) {
        if (DomNode* child = first ? FirstChild(node) : LastChild(node)) {
          node = child;
          continue;
        }
      }
      // Looks for the next candidate beside the node, climbing out of skipped nodes entered
      // earlier. Reaching current_ or the root means all candidates are used up.
      while (node != nullptr) {
        if (DomNode* sibling = Sibling(node, first ? 1 : -1)) {
          node = sibling;
          break;
        }
        DomNode* parent = node->parent;
        if (parent == nullptr || parent == root_ || parent == current_) return nullptr;
        node = parent;
      }
    }
    return nullptr;
  }

  // Siblings as the page sees them: a skipped node is transparent, so its children count as
  // siblings of the nodes around it. With A, S(B, C), D under a visible parent and S skipped, the
  // next sibling of A is B and that of C is D.
  DomNode* Siblings(Document* doc, bool next) {
    DomNode* node = current_;
    if (node == root_) return nullptr;
    for (;;) {
      DomNode* sibling = Sibling(node, next ? 1 : -1);
      while (sibling != nullptr) {
        node = sibling;
        const int result = Accept(doc, node);
        if (FAILED(failed_)) return nullptr;
        if (result == kAccept) {
          current_ = node;
          return node;
        }
        sibling = next ? FirstChild(node) : LastChild(node);
        // A rejected node is passed with all its children; a skipped one is passed whole only when
        // it has none.
        if (result == kReject || sibling == nullptr) sibling = Sibling(node, next ? 1 : -1);
      }
      node = node->parent;
      if (node == nullptr || node == root_) return nullptr;
      // An accepted parent bounds the sibling list, so the search ends there. Otherwise the loop
      // goes on beside the parent. The filter may be asked again about a parent it already skipped
      // on the way down.
      if (Accept(doc, node) == kAccept || FAILED(failed_)) return nullptr;
    }
  }

  // Goes back in document order: to the deepest last descendant of the previous sibling, or to the
  // parent when no sibling before it yields a node.
  DomNode* PreviousNode(Document* doc) {
    DomNode* node = current_;
    while (node != root_) {
      DomNode* sibling = Sibling(node, -1);
      while (sibling != nullptr) {
        node = sibling;
        int result = Accept(doc, node);
        // Descends along last children and stops above a rejected node's children. Only the node
        // where the descent ends can be returned in this round; its ancestors come later, through
        // the climb to the parent below.
        while (result != kReject && !node->children.empty()) {
          node = LastChild(node);
          result = Accept(doc, node);
        }
        if (FAILED(failed_)) return nullptr;
        if (result == kAccept) {
          current_ = node;
          return node;
        }
        sibling = Sibling(node, -1);
      }
      if (node == root_ || node->parent == nullptr) return nullptr;
      node = node->parent;
      const int result = Accept(doc, node);
      if (FAILED(failed_)) return nullptr;
      if (result == kAccept) {
        current_ = node;
        return node;
      }
    }
    return nullptr;
  }

  DomNode* NextNode(Document* doc) {
    DomNode* node = current_;
    // Starts as accept so that the current node's children are entered without asking the filter
    // about the current node again.
    int result = kAccept;
    for (;;) {
      while (result != kReject && !node->children.empty()) {
        node = FirstChild(node);
        result = Accept(doc, node);
        if (FAILED(failed_)) return nullptr;
        if (result == kAccept) {
          current_ = node;
          return node;
        }
      }
      DomNode* sibling = nullptr;
      // Climbs until an ancestor has a next sibling. With A(A1), B under the root and A1 current,
      // A1 has none, so A is tried and gives B. The root is tested before its sibling is sought,
      // which keeps the walk from leaving the subtree.
      for (DomNode* up = node; up != nullptr; up = up->parent) {
        if (up == root_) return nullptr;
        sibling = Sibling(up, 1);
        if (sibling != nullptr) break;
      }
      if (sibling == nullptr) return nullptr;
      node = sibling;
      result = Accept(doc, node);
      if (FAILED(failed_)) return nullptr;
      if (result == kAccept) {
        current_ = node;
        return node;
      }
    }
  }

  // The node after `n` in document order under the root, and the one before it.
  DomNode* Following(DomNode* n) {
    if (DomNode* child = FirstChild(n)) return child;
    for (; n != nullptr && n != root_; n = n->parent) {
      if (DomNode* sibling = Sibling(n, 1)) return sibling;
    }
    return nullptr;
  }
  // The reverse of Following. In a root with A(A1, A2), B, the node before B is A2, the last and
  // deepest under A, and the node before A1 is its parent A.
  DomNode* Preceding(DomNode* n) {
    if (n == root_) return nullptr;
    if (DomNode* sibling = Sibling(n, -1)) {
      while (!sibling->children.empty()) sibling = LastChild(sibling);
      return sibling;
    }
    return n->parent;
  }

  // The iterator's step: from the reference node, over the nodes the filter does not accept.
  DomNode* Traverse(Document* doc, bool next) {
    DomNode* node = current_;
    bool beforeNode = beforeReference_;
    for (;;) {
      if (next) {
        if (!beforeNode) {
          node = Following(node);
          if (node == nullptr) return nullptr;
        } else {
          beforeNode = false;
        }
      } else {
        if (beforeNode) {
          node = Preceding(node);
          if (node == nullptr) return nullptr;
        } else {
          beforeNode = true;
        }
      }
      const int result = Accept(doc, node);
      if (FAILED(failed_)) return nullptr;
      if (result == kAccept) break;
    }
    // Stored only after a node was accepted, so running off the end or a failing filter leaves the
    // iterator where it stood.
    current_ = node;
    beforeReference_ = beforeNode;
    return node;
  }

  std::shared_ptr<DocumentLink> link_;
  bool walker_;
  DomNode* root_;
  DomNode* current_;  // a walker's current node, an iterator's reference node
  bool beforeReference_ = true;
  uint32_t whatToShow_;
  ComPtr<IDispatch> filter_;
  bool active_ = false;
  // Holds a result for the current step only; InvokeEx resets it before each one, so a filter that
  // threw once does not block later steps.
  HRESULT failed_ = S_OK;
  EXCEPINFO* error_ = nullptr;
};

}  // namespace

const PageInterface kTreeWalkerInterface = {"TreeWalker", nullptr, kTreeWalkerMembers, std::size(kTreeWalkerMembers)};
const PageInterface kNodeIteratorInterface = {"NodeIterator", nullptr, kNodeIteratorMembers,
                                              std::size(kNodeIteratorMembers)};
const PageInterface kNodeFilterInterface = {"NodeFilter", nullptr, kNodeFilterMembers, std::size(kNodeFilterMembers)};

HRESULT NewNodeTraversal(Document* doc, bool walker, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) {
  const VARIANT* rootArg = NodeMemberArg(params, 0);
  Document* owner = nullptr;
  DomNode* root = nullptr;
  // The root may be a node or the document object, but it must belong to this document, since its
  // nodes are later wrapped with this `doc`.
  if (rootArg == nullptr || rootArg->vt != VT_DISPATCH || rootArg->pdispVal == nullptr ||
      !NodeOrDocumentObjectNode(rootArg->pdispVal, &owner, &root) || owner != doc) {
    return RaiseDomException(error, "NOT_SUPPORTED_ERR", 9);
  }
  // whatToShow is an unsigned mask: -1 is SHOW_ALL, as is its absence.
  uint32_t whatToShow = 0xFFFFFFFFu;
  const VARIANT* show = NodeMemberArg(params, 1);
  if (show != nullptr && show->vt != VT_EMPTY && show->vt != VT_ERROR) {
    // As script makes a number an unsigned long: whole, modulo 2^32.
    double d = DomArgDouble(params, 1);
    // NaN and the infinities become 0, a mask under which no node is shown. fmod keeps the sign,
    // so a negative number needs 2^32 added: -1 becomes 4294967295, and 4294967297 becomes 1. The
    // result then fits the unsigned cast.
    d = d == d && std::isfinite(d) ? std::fmod(std::trunc(d), 4294967296.0) : 0;
    if (d < 0) d += 4294967296.0;
    whatToShow = static_cast<uint32_t>(d);
  }
  const VARIANT* filterArg = NodeMemberArg(params, 2);
  // Null, a missing argument or anything else that is no object means no filter, without an error;
  // the mask alone then decides.
  IDispatch* filter = filterArg != nullptr && filterArg->vt == VT_DISPATCH ? filterArg->pdispVal : nullptr;
  SetDispatch(result, new NodeTraversal(doc, walker, root, whatToShow, filter));
  return S_OK;
}

}  // namespace platform::html
