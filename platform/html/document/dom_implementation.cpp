// Documents that a page's script makes (document.implementation), and nodes that go from one
// document to another (importNode copies, adoptNode and insertion move). A document made by
// script lives as long as the page that made it, runs no script of its own and shows nowhere;
// its nodes reach the page's script through the page's engine.
#include <algorithm>
#include <functional>
#include <string>

#include "platform/html/document/dom_object.h"
#include "platform/html/document/element_object.h"
#include "platform/html/document/svg_markup.h"
#include "platform/html/layout/page_layout.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace platform::html {

namespace {

// Makes new documents for a page's script and moves or copies nodes between documents.
// DomImplementation checks the script's arguments and hands the work to Document, whose
// NewMadeDocument builds the common base and keeps the result in made_. Ownership is the thread
// through it all: a document owns its nodes in nodes_, and a node's layoutId is its place there
// counted from 1. AdoptNode must therefore shift the node, its number, its script object and
// whatever points to it together, while ImportNode leaves the source untouched and fills fresh
// nodes.
enum ImplementationMember : DISPID { kHasFeature = 1, kCreateHtmlDocument, kCreateDocument, kCreateDocumentType };

// The features the mode answers for, with and without a version.
bool FeatureKnown(const std::string& feature, const std::string& version) {
  static const char* const kFeatures[] = {"core",   "html",       "xml",    "xhtml",     "views",   "stylesheets",
                                          "css",    "css2",       "events", "uievents",  "mouseevents",
                                          "htmlevents", "range",  "traversal", "selectors-api"};
  const std::string name = platform::ToLowerAscii(feature);
  bool known = false;
  for (const char* f : kFeatures) known = known || name == f;
  // The version must match one of three strings or be empty: "CSS2" with "2.0" is known, "Core"
  // with "1.1" is not.
  return known && (version.empty() || version == "1.0" || version == "2.0" || version == "3.0");
}

// document.implementation: refused once its page went.
class DomImplementation : public PageObject {
 public:
  explicit DomImplementation(std::shared_ptr<DocumentLink> link) : PageObject(1), link_(std::move(link)) {}
  const PageInterface* Interface() override { return ImplementationInterface(); }
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                   IServiceProvider*) override {
    if (result != nullptr) VariantInit(result);
    // The link and not a document pointer is kept, because script may hold the object longer than
    // the page lives; it is asked again at each call.
    Document* doc = link_->Here();
    if (doc == nullptr) return E_ACCESSDENIED;
    // Relies on the ids being consecutive, 1 to 4.
    if (id < kHasFeature || id > kCreateDocumentType) return DISP_E_MEMBERNOTFOUND;
    // The members are methods only, so reading one as a property without a call is answered as not
    // found.
    if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    switch (id) {
      case kHasFeature:
        if (result != nullptr) {
          result->vt = VT_BOOL;
          result->boolVal = FeatureKnown(DomArgText(params, 0), DomArgText(params, 1)) ? VARIANT_TRUE : VARIANT_FALSE;
        }
        return S_OK;
      case kCreateHtmlDocument: {
        const VARIANT* title = NodeMemberArg(params, 0);
        // A title left out or undefined becomes an empty one and not the word for an undefined
        // value.
        Document* made = doc->CreateDetachedDocument(title != nullptr && title->vt != VT_EMPTY ? DomArgText(params, 0)
                                                                                              : std::string());
        SetDispatch(result, made->DocumentObject());
        return S_OK;
      }
      case kCreateDocument: {
        // An empty document; with a name, that element is its document element, after the
        // document type given (one no document has yet).
        const std::string name = DomArgText(params, 1);
        if (!name.empty() && !IsValidNodeName(name)) return RaiseDomException(error, "INVALID_CHARACTER_ERR", 5);
        DomNode* type = nullptr;
        const VARIANT* typeArg = NodeMemberArg(params, 2);
        // Null or a value that is not an object simply means no document type; an object must be a
        // document type node with no parent.
        if (typeArg != nullptr && typeArg->vt == VT_DISPATCH && typeArg->pdispVal != nullptr) {
          Document* owner = nullptr;
          if (!ElementObjectNode(typeArg->pdispVal, &owner, &type) || type->kind != DomNode::kDocumentType ||
              type->parent != nullptr) {
            return RaiseDomException(error, "WRONG_DOCUMENT_ERR", 4);
          }
        }
        Document* made = doc->CreateEmptyDocument(name, type);
        SetDispatch(result, made->DocumentObject());
        return S_OK;
      }
      case kCreateDocumentType: {
        const std::string name = DomArgText(params, 0);
        if (!IsValidNodeName(name)) return RaiseDomException(error, "INVALID_CHARACTER_ERR", 5);
        DomNode* type = doc->CreateDocumentType(name, DomArgText(params, 1), DomArgText(params, 2));
        SetDispatch(result, NodeObject(doc, type));
        return S_OK;
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  std::shared_ptr<DocumentLink> link_;
};

// Visits a node before its children and goes through the live child list, so `visit` must not add
// or remove children. Nothing in AdoptNode's visitor does.
void ForSubtree(DomNode* node, const std::function<void(DomNode*)>& visit) {
  visit(node);
  for (DomNode* c : node->children) ForSubtree(c, visit);
}

}  // namespace

IDispatch* NewDomImplementation(Document* doc) { return new DomImplementation(doc->Link()); }

// Makes a node that this document owns but that has no parent yet, which createDocument demands of
// it. The name goes in the tag; an empty id is left out, not stored as an empty attribute.
DomNode* Document::CreateDocumentType(const std::string& name, const std::string& publicId,
                                      const std::string& systemId) {
  DomNode* type = NewNode(DomNode::kDocumentType);
  type->tag = name;
  if (!publicId.empty()) type->attributes.emplace_back("publicid", publicId);
  if (!systemId.empty()) type->attributes.emplace_back("systemid", systemId);
  return type;
}

Document* Document::NewMadeDocument() {
  std::unique_ptr<Document> made(new Document());
  made->url_ = "about:blank";
  // The maker is what SharesScriptWith compares to decide whether nodes may move across.
  made->maker_ = this;
  // The new document gets a link of its own that leads to it, but on the maker's thread.
  made->link_ = std::make_shared<DocumentLink>(DocumentLink{made.get(), link_->thread});
  made->rights_ = rights_;
  made->readyState_ = "complete";
  // made_ owns the document from here on, and callers get a bare pointer that must not be deleted.
  made_.push_back(std::move(made));
  return made_.back().get();
}

Document* Document::CreateDetachedDocument(const std::string& title) {
  Document* made = NewMadeDocument();
  made->Build("<html><head><title></title></head><body></body></html>");
  std::vector<DomNode*> titles = made->GetElementsByTagName("title");
  // The title is set as text after the build and not put into the markup, so a title such as
  // "a<b>" is not parsed as a tag.
  if (!titles.empty()) made->SetInnerText(titles.front(), title);
  return made;
}

Document* Document::CreateEmptyDocument(const std::string& rootName, DomNode* type) {
  Document* made = NewMadeDocument();
  made->root_ = made->NewNode(DomNode::kElement);
  // The root is built by hand as an element tagged "#document", the tag by which ImportNode and
  // AdoptNode know a document and refuse it.
  made->root_->tag = "#document";
  // Adoption comes before linking, since it makes the node this document's own. If it is refused,
  // the document is made without a type. The type is pushed before the root element so that it
  // stands first among the children.
  if (type != nullptr && made->AdoptNode(type) != nullptr) {
    type->parent = made->root_;
    made->root_->children.push_back(type);
  }
  if (!rootName.empty()) {
    DomNode* element = made->CreateElement(rootName);
    element->parent = made->root_;
    made->root_->children.push_back(element);
  }
  return made;
}

// A document without a maker stands for itself. If page P made M and N, then P with M and M with N
// both compare P to P and may exchange nodes; documents of two separate pages may not.
bool Document::SharesScriptWith(const Document* other) const {
  if (other == nullptr) return false;
  const Document* mine = maker_ != nullptr ? maker_ : this;
  const Document* theirs = other->maker_ != nullptr ? other->maker_ : other;
  return mine == theirs;
}

// Copies into this document, which owns the copy; it has no parent until the caller inserts it.
// Event listeners and handlers are not carried over. A document, or null, gives null.
DomNode* Document::ImportNode(const DomNode* node, bool deep) {
  if (node == nullptr || node->tag == "#document") return nullptr;
  DomNode* copy = NewNode(node->kind);
  copy->tag = node->tag;
  copy->attributes = node->attributes;
  copy->text = node->text;
  copy->defaults = node->defaults;
  // Keeps the source's state, so that a copy of a script already started counts as started too.
  copy->scriptStarted = node->scriptStarted;
  // The source is asked, because the copy has no ancestors yet that could tell.
  copy->svg = InSvgDrawing(node);
  if (deep) {
    for (const DomNode* c : node->children) {
      DomNode* child = ImportNode(c, true);
      if (child == nullptr) continue;
      child->parent = copy;
      copy->children.push_back(child);
    }
  }
  return copy;
}

// Takes the node with its subtree out of its old place and makes it this document's. Null means
// refused: no node, a document, a node without an owner, or an owner that does not share this
// document's script. The node keeps its address, so pointers within the subtree stay good.
DomNode* Document::AdoptNode(DomNode* node) {
  if (node == nullptr || node->tag == "#document" || node->owner == nullptr) return nullptr;
  Document* from = node->owner;
  if (from != this && !SharesScriptWith(from)) return nullptr;
  if (node->parent != nullptr) {
    // Done while the node still has its parent, before it is unlinked.
    from->DetachBehaviors(node);
    auto& kids = node->parent->children;
    kids.erase(std::remove(kids.begin(), kids.end(), node), kids.end());
    node->parent = nullptr;
    from->TreeChanged();
  }
  // Within one document, leaving the parent is all there is to do.
  if (from == this) return node;
  // The nodes, their layout names and their script objects go over to this document.
  ForSubtree(node, [&](DomNode* n) {
    // layoutId 5 is nodes_[4], and 0 means the node has no place, hence the check at both ends
    // before the subtraction.
    if (n->layoutId == 0 || n->layoutId > from->nodes_.size()) return;
    // Moving the pointer out leaves an empty slot. Erasing it would shift the later nodes, and
    // their numbers would no longer fit.
    std::unique_ptr<DomNode> owned = std::move(from->nodes_[n->layoutId - 1]);
    if (!owned) return;
    nodes_.push_back(std::move(owned));
    // Taken after the push: with ten nodes before, the new one sits at index 10 and its number is
    // 11.
    n->layoutId = static_cast<uint32_t>(nodes_.size());
    n->owner = this;
    auto wrapper = from->wrappers_.find(n);
    if (wrapper != from->wrappers_.end()) {
      // The same script object goes along, so a variable in the page that holds the node still
      // does after the move.
      MoveNodeObject(wrapper->second.Get(), this);
      wrappers_[n] = wrapper->second;
      from->wrappers_.erase(wrapper);
    }
    if (auto frame = from->frames_.find(n); frame != from->frames_.end()) {
      // A frame does not move with its element: the old document retires it.
      from->RetireFrame(std::move(frame->second));
      from->frames_.erase(frame);
    }
    for (DomNode** frame : {&from->focusedFrame_, &from->pointerFrame_, &from->hoverFrame_}) {
      if (*frame == n) *frame = nullptr;
    }
    from->reportedBoxes_.erase(n);
    if (from->heldArrow_ && from->heldArrow_->box == n) from->heldArrow_.reset();
    from->scrolledByScript_.erase(std::remove(from->scrolledByScript_.begin(), from->scrolledByScript_.end(), n),
                                  from->scrolledByScript_.end());
    // The old document holds these as bare pointers. Left set, they would lead it to a node that
    // another document now owns and may delete.
    for (DomNode** held : {&from->hover_, &from->pressed_, &from->focused_, &from->openList_, &from->closedByPress_,
                           &from->scrollDrag_, &from->currentScript_, &from->writtenAfter_, &from->listDrag_,
                           &from->captured_}) {
      if (*held == n) *held = nullptr;
    }
  });
  // Both trees are told, as one gained nodes and the other lost them.
  TreeChanged();
  from->TreeChanged();
  return node;
}

}  // namespace platform::html
