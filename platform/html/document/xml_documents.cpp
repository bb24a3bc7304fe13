// Documents a page's script reads from text and writes back (DOMParser, XMLSerializer). An XML
// document keeps its names as written; one that is not well formed is a document holding a
// parsererror element with the parser's message, never an exception. The XML parser reaches
// no network and no file, and expands no entity a document declares: what such a document asks
// for outside itself is left out. A document read as HTML runs none of its scripts, here or
// wherever its nodes go.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <string>

#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/dom_object.h"
#include "platform/html/document/element_object.h"
#include "platform/html/document/page_function.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace platform::html {

namespace {

// A null pointer becomes the empty string, since building a std::string from null is undefined.
// libxml2 hands out null for a missing value, such as the text of an empty attribute.
std::string XmlText(const xmlChar* text) { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }

// A name with its namespace prefix, as the document wrote it ("soap:Body").
std::string QualifiedName(const xmlNs* ns, const xmlChar* name) {
  // A default namespace (xmlns="...") gives an ns whose prefix is null, so both tests are needed:
  // such an element keeps its local name alone.
  const std::string local = XmlText(name);
  return ns != nullptr && ns->prefix != nullptr ? XmlText(ns->prefix) + ":" + local : local;
}

// Markup nested deeper than this is left out as it is written, rather than followed.
constexpr int kDeepest = 1000;

// Appends the node and its subtree to out in document order. The depth grows by one for each
// level, starting from 0 in XmlMarkup, which bounds the recursion and so the stack: a node at
// depth 1000 is written, its children are not.
void Serialize(std::string& out, const DomNode* node, int depth) {
  if (depth > kDeepest) return;
  switch (node->kind) {
    case DomNode::kText: out += EscapeText(node->text, false); return;
    case DomNode::kComment: out += "<!--" + node->text + "-->"; return;
    case DomNode::kDocumentType: out += "<!DOCTYPE " + node->tag + ">"; return;
    case DomNode::kElement: break;
  }
  // Documents and fragments are elements by kind and are told apart by tag alone. They have no
  // markup of their own, so only their children are written.
  if (node->tag == "#document" || node->tag == kFragmentTag) {
    for (const DomNode* c : node->children) Serialize(out, c, depth + 1);
    return;
  }
  out += "<" + node->tag;
  // Attributes go out in stored order. ParseMadeDocument stores an element's namespace
  // declarations first, so these lead in the markup of a parsed document.
  for (const auto& [name, value] : node->attributes) {
    out += " " + name + "=\"";
    out += EscapeText(value, true);
    out += "\"";
  }
  // No children means the short form, whatever the element's name: an element read as an open and
  // close tag with nothing between them comes back as one self-closing tag.
  if (node->children.empty()) {
    out += "/>";
    return;
  }
  out += ">";
  for (const DomNode* c : node->children) Serialize(out, c, depth + 1);
  out += "</" + node->tag + ">";
}

// new DOMParser().parseFromString and new XMLSerializer().serializeToString, as functions the
// page's constructors call. Kept past the page, they answer a script error.
class XmlFunction : public PageFunction {
 public:
  enum class Use { kParse, kSerialize };
  XmlFunction(std::shared_ptr<DocumentLink> link, Use use) : PageFunction(std::move(link)), use_(use) {}
  HRESULT Call(Document* doc, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) override {
    const VARIANT* first = CallArgument(params, 0);
    // One class serves both functions. Serializing takes a single argument, which must be an
    // object standing for a node or a document; anything else raises error 17 before any markup is
    // built.
    if (use_ == Use::kSerialize) {
      Document* owner = nullptr;
      DomNode* node = nullptr;
      if (first == nullptr || first->vt != VT_DISPATCH || first->pdispVal == nullptr ||
          !NodeOrDocumentObjectNode(first->pdispVal, &owner, &node)) {
        return RaiseDomException(error, "TYPE_MISMATCH_ERR", 17);
      }
      if (result != nullptr) SetVariantText(result, XmlMarkup(node));
      return S_OK;
    }
    const VARIANT* second = CallArgument(params, 1);
    // A missing argument reads as empty text, and an empty type matches nothing below, so it ends
    // in error 9. The whole type is compared in lower case: "Text/XML" is accepted, "text/xml;
    // charset=utf-8" is not.
    const std::string text = first != nullptr ? VariantText(*first) : std::string();
    const std::string type = second != nullptr ? platform::ToLowerAscii(VariantText(*second)) : std::string();
    Document* made = nullptr;
    if (type == "text/html") {
      made = doc->ParseMadeDocument(text, false);
    } else if (type == "text/xml" || type == "application/xml" || type == "application/xhtml+xml" ||
               type == "image/svg+xml") {
      made = doc->ParseMadeDocument(text, true);
    } else {
      return RaiseDomException(error, "NOT_SUPPORTED_ERR", 9);
    }
    SetDispatch(result, made->DocumentObject());
    return S_OK;
  }

 private:
  Use use_;
};

// The two native functions come in as the parameters parse and serialize, and the closure keeps
// them. That is why InstallXmlDocuments can empty the globals named in the last line once this has
// run. Text and type are turned into strings here; the node is passed on as it is.
constexpr char16_t kConstructors[] = uR"js((function (w, parse, serialize) {
  function DOMParser() {}
  DOMParser.prototype.parseFromString = function parseFromString(text, type) {
    return parse(String(text), String(type));
  };
  function XMLSerializer() {}
  XMLSerializer.prototype.serializeToString = function serializeToString(node) { return serialize(node); };
  Object.defineProperty(w, 'DOMParser', {value: DOMParser, writable: true, configurable: true, enumerable: false});
  Object.defineProperty(w, 'XMLSerializer', {value: XMLSerializer, writable: true, configurable: true,
                                             enumerable: false});
})(window, __vyrParseDocument, __vyrSerializeNode))js";

}  // namespace

std::string XmlMarkup(const DomNode* node) {
  std::string out;
  if (node != nullptr) Serialize(out, node, 0);
  return out;
}

Document* Document::ParseMadeDocument(const std::string& text, bool xml) {
  Document* made = NewMadeDocument();
  if (!xml) {
    made->Build(text);
    // The mark has to be set on the finished tree and before the page gets hold of the document,
    // so that a script element moved elsewhere already counts as started.
    for (DomNode* script : made->GetElementsByTagName("script")) script->scriptStarted = true;
    return made;
  }
  made->xml_ = true;
  // The root is an ordinary element with the tag Serialize looks for, so writing the document back
  // yields its children without a wrapper.
  made->root_ = made->NewNode(DomNode::kElement);
  made->root_->tag = "#document";
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  // libxml2 keeps its last error between calls. Clearing it first makes the error read below
  // belong to this parse. The options silence the printed reports only; the error is still
  // recorded.
  xmlResetLastError();
  xmlDocPtr parsed = xmlReadMemory(text.data(), static_cast<int>(text.size()), "about:blank", nullptr, options);
  if (parsed == nullptr) {
    const xmlError* failure = xmlGetLastError();
    std::string message = failure != nullptr && failure->message != nullptr ? failure->message : "not well-formed";
    message = TrimWhitespace(message);
    if (failure != nullptr) message += " (line " + std::to_string(failure->line) + ")";
    // The failed document gets the shape root, parsererror, text node. No xmlDoc exists on this
    // path, so there is nothing to free.
    DomNode* error = made->NewNode(DomNode::kElement);
    error->tag = "parsererror";
    error->parent = made->root_;
    made->root_->children.push_back(error);
    DomNode* words = made->NewNode(DomNode::kText);
    words->text = message;
    words->parent = error;
    error->children.push_back(words);
    return made;
  }
  struct Walk {
    Document* into;
    void Add(xmlNode* x, DomNode* parent, int depth) {
      if (depth > kDeepest) return;
      // Siblings are walked by this loop and only children by recursion, so depth counts nesting:
      // a thousand siblings cost no stack.
      for (; x != nullptr; x = x->next) {
        DomNode* n = nullptr;
        if (x->type == XML_ELEMENT_NODE) {
          n = into->NewNode(DomNode::kElement);
          n->tag = QualifiedName(x->ns, x->name);
          // libxml2 keeps namespace declarations apart from the attributes. They are copied back
          // as xmlns or xmlns:prefix attributes, or else prefixed names would lose their
          // declarations when written out.
          for (xmlNs* ns = x->nsDef; ns != nullptr; ns = ns->next) {
            n->attributes.emplace_back(ns->prefix != nullptr ? "xmlns:" + XmlText(ns->prefix) : "xmlns",
                                       XmlText(ns->href));
          }
          for (xmlAttr* a = x->properties; a != nullptr; a = a->next) {
            // The returned string is allocated for the caller. XmlText copies it into the
            // attribute before xmlFree releases it.
            xmlChar* v = xmlNodeListGetString(x->doc, a->children, 1);
            n->attributes.emplace_back(QualifiedName(a->ns, a->name), XmlText(v));
            xmlFree(v);
          }
        } else if (x->type == XML_TEXT_NODE || x->type == XML_CDATA_SECTION_NODE || x->type == XML_COMMENT_NODE) {
          // A CDATA section becomes plain text, so it is written back escaped and not as a
          // section.
          n = into->NewNode(x->type == XML_COMMENT_NODE ? DomNode::kComment : DomNode::kText);
          n->text = XmlText(x->content);
        } else {
          continue;  // processing instructions, entity references, the document's type
        }
        n->parent = parent;
        parent->children.push_back(n);
        if (x->type == XML_ELEMENT_NODE) Add(x->children, n, depth + 1);
      }
    }
  } walk{made};
  walk.Add(parsed->children, made->root_, 0);
  // Names and texts were copied into the new nodes, so the parser's tree can go now. TreeChanged
  // follows once the tree is whole.
  xmlFreeDoc(parsed);
  made->TreeChanged();
  return made;
}

void InstallXmlDocuments(Document* doc) {
  ScriptEngine* engine = doc->Engine();
  if (engine == nullptr) return;
  using Use = XmlFunction::Use;
  // These names must match the two arguments at the end of kConstructors, in the same order.
  const char16_t* const names[] = {u"__vyrParseDocument", u"__vyrSerializeNode"};
  InstallPageFunctions(engine,
                       {{names[0], ComPtr<IDispatch>::Adopt(new XmlFunction(doc->Link(), Use::kParse))},
                        {names[1], ComPtr<IDispatch>::Adopt(new XmlFunction(doc->Link(), Use::kSerialize))}},
                       kConstructors);
  // An empty variant reads as undefined in script. The globals are needed only while kConstructors
  // runs; afterwards the native functions are reached through the constructors' closure.
  VARIANT empty;
  VariantInit(&empty);
  for (const char16_t* name : names) engine->SetGlobal(name, empty);
}

}  // namespace platform::html
