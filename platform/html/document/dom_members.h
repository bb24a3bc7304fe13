// The members that node and document objects offer beside their basic ones (dom_objects.cpp):
// the node tree (dom_tree.cpp), the element queries and the event listeners (dom_events.cpp).
// The script objects look a name up here after their own tables and hand every DISPID of this
// range back here.
#pragma once

#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "platform/dispatch.h"

namespace platform::html {

class Document;
class ScriptEngine;
struct DomNode;

constexpr DISPID kNodeMemberFirst = 0x3000;
// The tag of a document fragment's node: put into the tree, its children go in its place.
constexpr char kFragmentTag[] = "#document-fragment";
constexpr DISPID kNodeMemberLast = 0x3FFF;

enum NodeMember : DISPID {
  // The node tree (dom_tree.cpp).
  kNodeType = kNodeMemberFirst, kNodeName, kNodeValue, kParentNode, kChildNodes, kFirstChild, kLastChild,
  kNextSibling, kPreviousSibling, kOwnerDocument, kTextContent, kHasChildNodes, kInsertBefore, kRemoveChild,
  kReplaceChild, kCloneNode, kContains, kFirstElementChild, kLastElementChild, kNextElementSibling,
  kPreviousElementSibling, kChildElementCount, kData, kNodeAppendChild, kFocus, kBlur,
  // Queries.
  kGetElementsByClassName, kGetElementsByName, kQuerySelector, kQuerySelectorAll, kMatchesSelector,
  // The document's own.
  kCreateTextNode, kCreateComment, kCreateDocumentFragment, kDocumentMode, kCompatMode, kActiveElement, kHead,
  kDefaultView, kHasFocus,
  // Relations between nodes, and text (character data) nodes.
  kCompareDocumentPosition, kIsSameNode, kIsEqualNode, kNormalize, kHasAttributes, kNamespaceUri, kLocalName,
  kCharacterLength, kAppendData, kDeleteData, kInsertData, kReplaceData, kSubstringData, kSplitText,
  // Document types.
  kDocumentTypeName, kPublicId, kSystemId, kDocumentTypeOf,
  // Events (dom_events.cpp).
  kAddEventListener, kRemoveEventListener, kDispatchEvent, kCreateEvent, kDocumentAttachEvent,
  kDocumentDetachEvent, kSetCapture, kReleaseCapture,
};
constexpr bool IsEventMember(DISPID id) { return id >= kAddEventListener && id <= kReleaseCapture; }
HRESULT InvokeEventMember(Document* doc, DomNode* node, bool document, DISPID id, WORD flags, DISPPARAMS* params,
                          VARIANT* result, EXCEPINFO* error);

// Reads, writes or calls the member for the node (the document's root node for the document
// object). A method read as a property answers DISP_E_MEMBERNOTFOUND, so that script reads a
// function that calls it.
HRESULT InvokeNodeMember(Document* doc, DomNode* node, bool document, DISPID id, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* error);

// Gives the document's window getComputedStyle (dom_objects.cpp) and its location
// (location_object.cpp).
void InstallComputedStyle(Document* doc);
void InstallLocation(Document* doc);
// Gives the document's window the mode's own members (window_members.cpp): navigate,
// offscreenBuffering, maxConnectionsPerServer, msWriteProfilerMark and toStaticHTML.
void InstallWindowMembers(Document* doc);
// DOMParser and XMLSerializer (xml_documents.cpp).
void InstallXmlDocuments(Document* doc);
// The node and what it holds as XML markup (XMLSerializer), its text and attribute values
// escaped; a document's or fragment's node gives its children.
std::string XmlMarkup(const DomNode* node);
// The markup with only what shows and never runs: the parsed elements, attributes, addresses and
// style declarations known to be inert, serialised anew.
std::string ToStaticHtml(const std::string& html);
// document.createRange and the ranges, the selection's methods that change it, the page's
// commands (execCommand) and the mode's document.selection and text ranges (page_ranges.cpp).
void InstallRanges(Document* doc);

// A list of nodes as script reads it (length, item(n), [n]); one reference (dom_objects.cpp).
// That list is fixed (querySelectorAll's); a live one answers what `ask` answers now, asked
// again after every change of the tree (childNodes, getElementsBy...).
IDispatch* NewNodeCollection(Document* doc, std::vector<DomNode*> nodes);
// A live one is an HTMLCollection unless `nodeList` (childNodes).
IDispatch* NewLiveNodeCollection(Document* doc, std::function<std::vector<DomNode*>()> ask, bool nodeList = false);
// An element's attributes as script reads them (attribute_nodes.cpp), for `element`, the script
// object of an element: its live list (element.attributes) and the node of its attribute
// `name` (lower case). One reference each.
IDispatch* NewAttributeList(IDispatch* element);
IDispatch* NewAttributeNode(IDispatch* element, const std::string& name);
// An attribute node of no element (document.createAttribute), and one handed to `element`
// (setAttributeNode): its name and value, the element then its owner. An attribute node that
// has an element already is in use; anything else is no attribute.
IDispatch* NewDetachedAttribute(const std::string& name);
enum class AttributeTaking { kTaken, kInUse, kNoAttribute };
AttributeTaking TakeAttributeNode(IDispatch* attribute, IDispatch* element, std::string* name, std::string* value);
// The script object of a node: the document object for the document's root node (one
// reference); null for null.
IDispatch* NodeObject(Document* doc, DomNode* node);

// What the node tree's own members do, for the members of other files that move nodes: the
// node argument `i` to put into this document (one of a document this page's script made comes
// in first; null for anything else), the DOM exception for one that cannot be put in, putting
// `child` into `parent` before `before` (false where it would make a node its own ancestor or
// break what a document holds; scripts it brings run), and taking a node out of its parent.
DomNode* NodeArgToInsert(Document* doc, DISPPARAMS* p, UINT i);
HRESULT RaiseNodeArgumentError(Document* doc, DISPPARAMS* p, UINT i, EXCEPINFO* error);
bool PutNodeIn(Document* doc, DomNode* parent, DomNode* child, DomNode* before);
void TakeNodeOut(Document* doc, DomNode* child);
bool NodeIsAncestorOrSelf(const DomNode* ancestor, const DomNode* n);

// Style the document mode knows (page_mode.cpp): a property by its script name ("flexBasis"
// is none), and a value of a property by its style name ("display: flex" is none).
bool StylePropertyKnown(const std::u16string& scriptName);
bool StyleValueKnown(const std::string& cssName, const std::string& value);
// A property by its style name ("background-color"); "backgroundColor" is none.
bool StyleNameKnown(const std::string& cssName);
// The style name of a script name: "backgroundColor" is "background-color", "msTransform"
// "-ms-transform", "vyrSnap" "-vyr-snap", "cssFloat" and "styleFloat" "float".
std::string StyleNameOf(std::u16string_view scriptName);
// A property's initial value (what an element that sets nothing computes) and whether an
// element inherits it from its parent; false for a name that is no property of the mode's.
bool StyleInitialValue(const std::string& cssName, std::string* value, bool* inherited);

// The member's argument `i` in the order script wrote them (null past the last), and whether it
// reads as true.
const VARIANT* NodeMemberArg(DISPPARAMS* p, UINT i);
// The i-th argument a script's call passed, not counting the named ones (the `this` a function
// called on an object gets); null past the last.
const VARIANT* CallArgument(DISPPARAMS* p, UINT i);
// A member's argument as script would read it as a number: NaN past the last or for what is no
// number.
double DomArgDouble(DISPPARAMS* p, UINT i);
bool NodeMemberArgTrue(DISPPARAMS* p, UINT i);
// The argument as text (empty past the last, or when it has no text form).
std::u16string NodeMemberArgWide(DISPPARAMS* p, UINT i);

// Fills `error` for a DOM exception the page hears ("DOM Exception: SYNTAX_ERR (12)") and
// answers DISP_E_EXCEPTION.
HRESULT RaiseDomException(EXCEPINFO* error, const char* name, int code);
// Whether `name` may name an element (an XML name: a letter, '_' or ':' first, then also
// digits, '-' and '.'); createElement raises INVALID_CHARACTER_ERR for any other.
bool IsValidNodeName(const std::string& name);
// Whether `name` may name an attribute as markup writes it (no space, quote, '<', '>', '/' or
// '='); the container's own attributes ("-vyr-...") are such names. setAttribute raises
// INVALID_CHARACTER_ERR for any other.
bool IsValidAttributeName(const std::string& name);

// Values for automation calls: a boolean, a number.
VARIANT BoolVariant(bool value);
VARIANT NumberVariant(long value);

// Event objects are the engine's script objects: their members are read and written through
// automation.
void SetEventMember(IDispatchEx* event, const char16_t* name, VARIANT value);
bool EventMemberIsTrue(IDispatchEx* event, const char16_t* name);
// The member's value (VT_EMPTY when the event has none); the caller clears it.
VARIANT EventMember(IDispatchEx* event, const char16_t* name);

// Each pass of a script function to native code makes a new wrapper: whether two are the same
// function is the engine's to say.
bool SameScriptFunction(ScriptEngine* engine, IDispatch* a, IDispatch* b);
// Puts `object` in a member's result (taking over one reference; null gives null).
void SetDispatch(VARIANT* out, IDispatch* object);

// Calls a page's handler with the event as its argument and as window.event, `self` as `this`
// (null: the window). An error the handler throws goes to the page's host, as every script
// error that no caller hears does (the page's error event and the container's report).
HRESULT CallEventHandler(ScriptEngine* engine, IDispatch* handler, IDispatch* self, IDispatch* event,
                         VARIANT* result);

}  // namespace platform::html
