// The interfaces of the document model, as the document mode pages are written for has them:
// each with its parent and its members (by the DISPIDs the objects answer), and which
// interface an element of each tag implements. A member is listed once, on the interface that
// declares it; its descendants inherit it through the prototype chain.
#include <iterator>
#include <string>

#include "platform/html/document/canvas.h"
#include "platform/html/document/dom_object.h"
#include "platform/html/document/mode_members.h"
#include "platform/html/document/style_sheets.h"
#include "platform/html/document/svg_markup.h"

namespace platform::html {

namespace {

// Builds one row of a member list. The length is the number of arguments listed for the method,
// such as 2 for insertBefore and 0 for write, and is kept beside the DISPID that calls it. The
// helpers are constexpr, so the lists below can be built from them at compile time.
constexpr PageMember Method(const char16_t* name, DISPID id, uint8_t length) {
  return PageMember{name, PageMember::kMethod, id, length};
}
// A member that script may read and write. The length field is left out here and in the two
// helpers after it, since it has a meaning for methods alone.
constexpr PageMember Property(const char16_t* name, DISPID id) { return PageMember{name, PageMember::kProperty, id}; }
// Whether a member can be written is a matter of the list and not of the DISPID: kHash is
// read-only on an anchor and an area but writable on Location, under the same number.
constexpr PageMember ReadOnly(const char16_t* name, DISPID id) { return PageMember{name, PageMember::kReadOnly, id}; }
// The value itself travels in the id field, so for a constant that field must not be taken for a
// DISPID. ELEMENT_NODE and DOCUMENT_POSITION_DISCONNECTED both hold 1 there without clashing,
// because neither is looked up by it.
constexpr PageMember Constant(const char16_t* name, int value) {
  return PageMember{name, PageMember::kConstant, static_cast<DISPID>(value)};
}

// ---- attributes that are properties ----

enum Reflected : DISPID {
  // The numbers run on from kReflectedBase without a gap, and each one less the base is an index
  // into kReflected. The two lists must therefore keep the same order: kReflectSrc is base + 2 and
  // has to meet the third entry, src. A name put in the middle here needs its entry at the same
  // place there.
  kReflectName = kReflectedBase, kReflectType, kReflectSrc, kReflectTitle, kReflectAlt, kReflectTarget, kReflectRel,
  // kReflectDisabled is the flag attribute of form controls. The link and style interfaces also
  // have a disabled property, but they list it with kElementSheetDisabled, so it does not pass
  // through this table.
  kReflectAction, kReflectMethod, kReflectHtmlFor, kReflectLang, kReflectDir, kReflectDisabled, kReflectReadOnly,
  kReflectMultiple, kReflectMaxLength, kReflectSize, kReflectColSpan, kReflectRowSpan, kReflectHref, kReflectDefer,
  // kReflectEnctype and kReflectEncoding are two properties of a form over one attribute: both
  // entries name enctype, so either property reads and writes what the other does.
  kReflectCharset, kReflectMedia, kReflectEnctype, kReflectEncoding, kReflectAcceptCharset, kReflectLabel,
  // The image pair is apart from kReflectWidth and kReflectHeight further on. The property names
  // are the same, but these entries are of kind kNumber, while the later pair has no kind given
  // and so can carry a table width such as 50% as text. A canvas uses neither pair; its size has
  // DISPIDs of its own.
  kReflectRows, kReflectCols, kReflectImageWidth, kReflectImageHeight, kReflectBorder, kReflectCellPadding,
  kReflectCellSpacing, kReflectContent, kReflectHttpEquiv, kReflectAlign, kReflectFrameBorder, kReflectShape,
  kReflectCoords, kReflectAccessKey, kReflectEvent, kReflectSummary, kReflectHreflang, kReflectScope, kReflectAccept,
  kReflectUseMap, kReflectIsMap, kReflectNoWrap, kReflectVAlign, kReflectBgColor, kReflectWidth, kReflectHeight,
  // kReflectFrameName has the same property and attribute names as kReflectName, yet is a separate
  // DISPID, so a write to the name of a frame or iframe can be told from a write to the name of a
  // form control by the number alone.
  kReflectFrameName, kReflectHspace, kReflectVspace, kReflectBodyText, kReflectLinkColor, kReflectVLinkColor,
  kReflectALinkColor, kReflectBackground, kReflectLeftMargin, kReflectTopMargin, kReflectRightMargin,
  // The last enumerator is also the end mark of the count check below. An attribute added after
  // kReflectBorderColor needs that check to name the new last one, or the build stops.
  kReflectBottomMargin, kReflectColor, kReflectFace, kReflectTextSize, kReflectNoShade, kReflectBorderColor,
};

// Each entry gives the property name that script sees, the attribute name in the markup, the kind
// of value and, for numbers, one more figure. An entry without a kind takes the default of
// ReflectedAttribute. The figures for colspan, rows and cols are 1, 2 and 20, the values HTML
// assumes when those attributes are absent. The table is constexpr so that Reflect can take names
// from it at compile time.
constexpr ReflectedAttribute kReflected[] = {
    {u"name", "name"},
    {u"type", "type"},
    {u"src", "src", ReflectedAttribute::kAddress},
    {u"title", "title"},
    {u"alt", "alt"},
    {u"target", "target"},
    {u"rel", "rel"},
    {u"action", "action", ReflectedAttribute::kAddress},
    {u"method", "method"},
    {u"htmlFor", "for"},
    {u"lang", "lang"},
    {u"dir", "dir"},
    {u"disabled", "disabled", ReflectedAttribute::kFlag},
    {u"readOnly", "readonly", ReflectedAttribute::kFlag},
    {u"multiple", "multiple", ReflectedAttribute::kFlag},
    {u"maxLength", "maxlength", ReflectedAttribute::kNumber, -1},
    {u"size", "size", ReflectedAttribute::kNumber, 0},
    {u"colSpan", "colspan", ReflectedAttribute::kNumber, 1},
    {u"rowSpan", "rowspan", ReflectedAttribute::kNumber, 1},
    {u"href", "href", ReflectedAttribute::kAddress},
    {u"defer", "defer", ReflectedAttribute::kFlag},
    {u"charset", "charset"},
    {u"media", "media"},
    {u"enctype", "enctype"},
    {u"encoding", "enctype"},
    {u"acceptCharset", "accept-charset"},
    {u"label", "label"},
    {u"rows", "rows", ReflectedAttribute::kNumber, 2},
    {u"cols", "cols", ReflectedAttribute::kNumber, 20},
    {u"width", "width", ReflectedAttribute::kNumber, 0},
    {u"height", "height", ReflectedAttribute::kNumber, 0},
    {u"border", "border"},
    {u"cellPadding", "cellpadding"},
    {u"cellSpacing", "cellspacing"},
    {u"content", "content"},
    {u"httpEquiv", "http-equiv"},
    {u"align", "align"},
    {u"frameBorder", "frameborder"},
    {u"shape", "shape"},
    {u"coords", "coords"},
    {u"accessKey", "accesskey"},
    {u"event", "event"},
    {u"summary", "summary"},
    {u"hreflang", "hreflang"},
    {u"scope", "scope"},
    {u"accept", "accept"},
    {u"useMap", "usemap"},
    {u"isMap", "ismap", ReflectedAttribute::kFlag},
    {u"noWrap", "nowrap", ReflectedAttribute::kFlag},
    {u"vAlign", "valign"},
    {u"bgColor", "bgcolor"},
    {u"width", "width"},
    {u"height", "height"},
    {u"name", "name"},
    // The presentational attributes.
    {u"hspace", "hspace", ReflectedAttribute::kNumber, 0},
    {u"vspace", "vspace", ReflectedAttribute::kNumber, 0},
    {u"text", "text"},
    {u"link", "link"},
    {u"vLink", "vlink"},
    {u"aLink", "alink"},
    {u"background", "background"},
    {u"leftMargin", "leftmargin"},
    {u"topMargin", "topmargin"},
    {u"rightMargin", "rightmargin"},
    {u"bottomMargin", "bottommargin"},
    {u"color", "color"},
    {u"face", "face"},
    {u"size", "size"},
    {u"noShade", "noshade", ReflectedAttribute::kFlag},
    {u"borderColor", "bordercolor"},
};
// The last enumerator is base + 69, so the table must have 70 entries. This catches an entry left
// out or added on one side, but not two entries in the wrong order; that would compile and give a
// property the attribute of its neighbour.
static_assert(std::size(kReflected) == kReflectBorderColor - kReflectedBase + 1, "one entry per reflected DISPID");

// Turns a reflected DISPID into a writable member, with the name taken from the table so that it
// is spelled in one place: kReflectHtmlFor is base + 9, which gives htmlFor. The parameter is the
// enum and not a DISPID, so passing an id from outside the table, such as kId, does not compile
// and cannot index past the end.
constexpr PageMember Reflect(Reflected id) { return Property(kReflected[id - kReflectedBase].name, id); }

// ---- nodes ----

const PageMember kNodeMembers[] = {
    Constant(u"ELEMENT_NODE", 1), Constant(u"ATTRIBUTE_NODE", 2), Constant(u"TEXT_NODE", 3),
    Constant(u"CDATA_SECTION_NODE", 4), Constant(u"ENTITY_REFERENCE_NODE", 5), Constant(u"ENTITY_NODE", 6),
    Constant(u"PROCESSING_INSTRUCTION_NODE", 7), Constant(u"COMMENT_NODE", 8), Constant(u"DOCUMENT_NODE", 9),
    Constant(u"DOCUMENT_TYPE_NODE", 10), Constant(u"DOCUMENT_FRAGMENT_NODE", 11), Constant(u"NOTATION_NODE", 12),
    Constant(u"DOCUMENT_POSITION_DISCONNECTED", 1), Constant(u"DOCUMENT_POSITION_PRECEDING", 2),
    Constant(u"DOCUMENT_POSITION_FOLLOWING", 4), Constant(u"DOCUMENT_POSITION_CONTAINS", 8),
    Constant(u"DOCUMENT_POSITION_CONTAINED_BY", 16), Constant(u"DOCUMENT_POSITION_IMPLEMENTATION_SPECIFIC", 32),
    ReadOnly(u"nodeType", kNodeType), ReadOnly(u"nodeName", kNodeName), Property(u"nodeValue", kNodeValue),
    ReadOnly(u"parentNode", kParentNode), ReadOnly(u"childNodes", kChildNodes), ReadOnly(u"firstChild", kFirstChild),
    ReadOnly(u"lastChild", kLastChild), ReadOnly(u"previousSibling", kPreviousSibling),
    ReadOnly(u"nextSibling", kNextSibling), ReadOnly(u"attributes", kAttributes),
    ReadOnly(u"ownerDocument", kOwnerDocument), Property(u"textContent", kTextContent),
    ReadOnly(u"namespaceURI", kNamespaceUri), ReadOnly(u"localName", kLocalName),
    Method(u"hasChildNodes", kHasChildNodes, 0), Method(u"insertBefore", kInsertBefore, 2),
    Method(u"removeChild", kRemoveChild, 1), Method(u"replaceChild", kReplaceChild, 2),
    Method(u"appendChild", kNodeAppendChild, 1), Method(u"cloneNode", kCloneNode, 1),
    Method(u"compareDocumentPosition", kCompareDocumentPosition, 1), Method(u"isSameNode", kIsSameNode, 1),
    Method(u"isEqualNode", kIsEqualNode, 1), Method(u"normalize", kNormalize, 0),
    Method(u"hasAttributes", kHasAttributes, 0), Method(u"addEventListener", kAddEventListener, 3),
    Method(u"removeEventListener", kRemoveEventListener, 3), Method(u"dispatchEvent", kDispatchEvent, 1),
};
// The root of the node interfaces: the null parent ends the chain. The fields are the name, the
// parent, the member array, its length and, where needed, flags. The length is taken with
// std::size from the same array, so a member added to a list is counted without a further change.
const PageInterface kNode = {"Node", nullptr, kNodeMembers, std::size(kNodeMembers)};

// The length here is kCharacterLength and not the kLength that lists and collections use, so the
// two meanings of length stay apart by number.
const PageMember kCharacterDataMembers[] = {
    Property(u"data", kData), ReadOnly(u"length", kCharacterLength), Method(u"appendData", kAppendData, 1),
    Method(u"deleteData", kDeleteData, 2), Method(u"insertData", kInsertData, 2),
    Method(u"replaceData", kReplaceData, 3), Method(u"substringData", kSubstringData, 2),
};
// A middle step between Node and the text and comment interfaces, so that data and its editing
// methods are listed once for both. NodeInterfaceOf does not return it for a node.
const PageInterface kCharacterData = {"CharacterData", &kNode, kCharacterDataMembers, std::size(kCharacterDataMembers)};
// splitText sits on Text and not on CharacterData because a comment inherits from CharacterData as
// well and must not get it.
const PageMember kTextMembers[] = {Method(u"splitText", kSplitText, 1)};
// Its chain is Text, CharacterData, Node: splitText is found at the first step, appendData at the
// second and parentNode at the third.
const PageInterface kTextNode = {"Text", &kCharacterData, kTextMembers, std::size(kTextMembers)};
// An interface without members of its own is written as a null array with a count of 0. It still
// needs its own object, because its name is what tells a comment from a text node.
const PageInterface kComment = {"Comment", &kCharacterData, nullptr, 0};

// These three are read-only, and name has its own DISPID, kDocumentTypeName, rather than the
// reflected name attribute, since a document type has no attributes to reflect.
const PageMember kDocumentTypeMembers[] = {
    ReadOnly(u"name", kDocumentTypeName), ReadOnly(u"publicId", kPublicId), ReadOnly(u"systemId", kSystemId),
};
// The parent is Node directly, so a document type has the tree members, such as parentNode, but
// neither the attribute methods of Element nor the text methods of CharacterData.
const PageInterface kDocumentType = {"DocumentType", &kNode, kDocumentTypeMembers, std::size(kDocumentTypeMembers)};

// The same two selector methods, with the same DISPIDs, are listed again for Document and for
// Element. They cannot move up to Node, the parent these three have in common, because text and
// comments would then inherit them too.
const PageMember kFragmentMembers[] = {
    Method(u"querySelector", kQuerySelector, 1), Method(u"querySelectorAll", kQuerySelectorAll, 1),
};
// NodeInterfaceOf chooses this by the node's tag, kFragmentTag, and not by its kind as it does for
// text and comments.
const PageInterface kDocumentFragment = {"DocumentFragment", &kNode, kFragmentMembers, std::size(kFragmentMembers)};

// Some rows share a DISPID on purpose: charset and characterSet both give kCharacterSet and so
// have the same answer. Others differ from an element member of the same name: readyState, dir,
// bgColor, attachEvent and detachEvent have document DISPIDs of their own, while all, uniqueID and
// releaseCapture use the same numbers as on elements. A new row should be checked against the
// element lists for which case it is.
const PageMember kDocumentMembers[] = {
    ReadOnly(u"documentElement", kDocumentElement), ReadOnly(u"body", kBody), ReadOnly(u"head", kHead),
    ReadOnly(u"doctype", kDocumentTypeOf),
    Property(u"title", kTitle), ReadOnly(u"URL", kUrl), Property(u"location", kDocumentLocation),
    Property(u"cookie", kCookie), ReadOnly(u"readyState", kReadyState), ReadOnly(u"defaultView", kDefaultView),
    ReadOnly(u"parentWindow", kParentWindow), ReadOnly(u"activeElement", kActiveElement),
    Method(u"hasFocus", kHasFocus, 0), ReadOnly(u"documentMode", kDocumentMode),
    ReadOnly(u"compatMode", kCompatMode),
    ReadOnly(u"implementation", kImplementation), ReadOnly(u"characterSet", kCharacterSet),
    ReadOnly(u"charset", kCharacterSet), ReadOnly(u"referrer", kReferrer), ReadOnly(u"domain", kDomain),
    ReadOnly(u"forms", kForms), ReadOnly(u"images", kImages), ReadOnly(u"links", kLinks),
    ReadOnly(u"anchors", kAnchors), ReadOnly(u"scripts", kScripts), ReadOnly(u"all", kAll),
    Method(u"getElementById", kGetElementById, 1), Method(u"getElementsByTagName", kGetElementsByTagName, 1),
    Method(u"getElementsByClassName", kGetElementsByClassName, 1),
    Method(u"getElementsByName", kGetElementsByName, 1), Method(u"querySelector", kQuerySelector, 1),
    Method(u"querySelectorAll", kQuerySelectorAll, 1), Method(u"createElement", kCreateElement, 1),
    Method(u"createElementNS", kCreateElementNs, 2), Method(u"createTextNode", kCreateTextNode, 1),
    Method(u"createComment", kCreateComment, 1),
    Method(u"createDocumentFragment", kCreateDocumentFragment, 0), Method(u"createEvent", kCreateEvent, 1),
    Method(u"importNode", kImportNode, 2), Method(u"adoptNode", kAdoptNode, 1),
    Method(u"elementFromPoint", kElementFromPoint, 2), Method(u"write", kWrite, 0), Method(u"writeln", kWriteln, 0),
    Method(u"open", kOpen, 0), Method(u"close", kClose, 0), Method(u"attachEvent", kDocumentAttachEvent, 2),
    Method(u"detachEvent", kDocumentDetachEvent, 2), Method(u"releaseCapture", kReleaseCapture, 0),
    ReadOnly(u"styleSheets", kStyleSheets),
    Method(u"createStyleSheet", kCreateStyleSheet, 2),
    // The mode's own.
    ReadOnly(u"uniqueID", kUniqueId), Property(u"dir", kDocumentDir), Property(u"fgColor", kFgColor),
    Property(u"bgColor", kDocumentBgColor), Property(u"linkColor", kLinkColor), Property(u"alinkColor", kAlinkColor),
    Property(u"vlinkColor", kVlinkColor), ReadOnly(u"lastModified", kLastModified), ReadOnly(u"frames", kFrames),
    Method(u"getSelection", kGetSelection, 0), Method(u"createTreeWalker", kCreateTreeWalker, 4),
    Method(u"createNodeIterator", kCreateNodeIterator, 4), ReadOnly(u"defaultCharset", kDefaultCharset),
    ReadOnly(u"URLUnencoded", kUrlUnencoded), ReadOnly(u"fileSize", kFileSize), ReadOnly(u"embeds", kEmbeds),
    ReadOnly(u"plugins", kPlugins), ReadOnly(u"applets", kApplets),
    Method(u"createEventObject", kCreateEventObject, 1), Method(u"createAttribute", kCreateAttribute, 1),
};
// Holds the members of a document, but is reached as the parent of HTMLDocument or by name through
// kNamed; the lookups below return kHtmlDocument for a document.
const PageInterface kDocument = {"Document", &kNode, kDocumentMembers, std::size(kDocumentMembers)};
// Adds no members. It is the end of the chain that document objects start from, HTMLDocument,
// Document, Node, which lets script find both names on one document.
const PageInterface kHtmlDocument = {"HTMLDocument", &kDocument, nullptr, 0};

// ---- elements ----

const PageMember kElementMembers[] = {
    ReadOnly(u"tagName", kTagName), Method(u"getAttribute", kGetAttribute, 1),
    Method(u"setAttribute", kSetAttribute, 2), Method(u"removeAttribute", kRemoveAttribute, 1),
    Method(u"hasAttribute", kHasAttribute, 1), Method(u"getAttributeNode", kGetAttributeNode, 1),
    Method(u"setAttributeNode", kSetAttributeNode, 1), Method(u"removeAttributeNode", kRemoveAttributeNode, 1),
    Method(u"getElementsByTagName", kGetElementsByTagName, 1),
    Method(u"getElementsByClassName", kGetElementsByClassName, 1), Method(u"querySelector", kQuerySelector, 1),
    Method(u"querySelectorAll", kQuerySelectorAll, 1), Method(u"msMatchesSelector", kMatchesSelector, 1),
    ReadOnly(u"firstElementChild", kFirstElementChild), ReadOnly(u"lastElementChild", kLastElementChild),
    ReadOnly(u"previousElementSibling", kPreviousElementSibling),
    ReadOnly(u"nextElementSibling", kNextElementSibling), ReadOnly(u"childElementCount", kChildElementCount),
    Method(u"getBoundingClientRect", kGetBoundingClientRect, 0), Method(u"getClientRects", kGetClientRects, 0),
    Property(u"scrollLeft", kScrollLeft), Property(u"scrollTop", kScrollTop), ReadOnly(u"scrollWidth", kScrollWidth),
    ReadOnly(u"scrollHeight", kScrollHeight), ReadOnly(u"clientLeft", kClientLeft),
    ReadOnly(u"clientTop", kClientTop), ReadOnly(u"clientWidth", kClientWidth),
    ReadOnly(u"clientHeight", kClientHeight),
};
// Holds the members every kind of element shares. The element interfaces here, SVG ones included,
// reach it through HTMLElement, so a member added to this list appears on all of them at once.
const PageInterface kElement = {"Element", &kNode, kElementMembers, std::size(kElementMembers)};

// Rows made with Reflect, such as title and lang, are answered by way of the attribute table,
// while id, className and the other Property rows have DISPIDs that the object must answer itself.
// Moving a row from one form to the other changes which path serves it, even though script sees
// the same name.
const PageMember kHtmlElementMembers[] = {
    Property(u"id", kId), Reflect(kReflectTitle), Reflect(kReflectLang), Reflect(kReflectDir),
    Property(u"className", kClassName), Property(u"innerHTML", kInnerHtml), Property(u"outerHTML", kOuterHtml),
    Property(u"innerText", kInnerText), ReadOnly(u"style", kStyle), ReadOnly(u"currentStyle", kCurrentStyle),
    ReadOnly(u"offsetParent", kOffsetParent), ReadOnly(u"offsetLeft", kOffsetLeft),
    ReadOnly(u"offsetTop", kOffsetTop), ReadOnly(u"offsetWidth", kOffsetWidth),
    ReadOnly(u"offsetHeight", kOffsetHeight), ReadOnly(u"children", kChildren), ReadOnly(u"all", kAll),
    ReadOnly(u"parentElement", kParentElement), Property(u"tabIndex", kTabIndex), Reflect(kReflectAccessKey),
    ReadOnly(u"isDisabled", kIsDisabled), Method(u"contains", kContains, 1), Method(u"click", kClick, 0),
    Method(u"focus", kFocus, 0), Method(u"blur", kBlur, 0), Method(u"scrollIntoView", kScrollIntoView, 1),
    Method(u"insertAdjacentHTML", kInsertAdjacentHtml, 2), Method(u"insertAdjacentText", kInsertAdjacentText, 2),
    Method(u"attachEvent", kAttachEvent, 2), Method(u"detachEvent", kDetachEvent, 2),
    Method(u"fireEvent", kFireEvent, 2), Method(u"setCapture", kSetCapture, 1),
    Method(u"releaseCapture", kReleaseCapture, 0),
    // The mode's own.
    ReadOnly(u"uniqueID", kUniqueId), Method(u"insertAdjacentElement", kInsertAdjacentElement, 2),
    Property(u"outerText", kOuterText), Method(u"getAdjacentText", kGetAdjacentText, 1),
    Method(u"replaceAdjacentText", kReplaceAdjacentText, 2), Method(u"removeNode", kRemoveNode, 1),
    Method(u"replaceNode", kReplaceNode, 1), Method(u"swapNode", kSwapNode, 1),
    Method(u"applyElement", kApplyElement, 2), Method(u"mergeAttributes", kMergeAttributes, 2),
    Method(u"clearAttributes", kClearAttributes, 0), ReadOnly(u"canHaveChildren", kCanHaveChildren),
    ReadOnly(u"sourceIndex", kSourceIndex), ReadOnly(u"document", kElementDocument),
    ReadOnly(u"readyState", kElementReadyState), ReadOnly(u"scopeName", kScopeName), ReadOnly(u"tagUrn", kTagUrn),
    Property(u"hideFocus", kHideFocus), ReadOnly(u"runtimeStyle", kRuntimeStyle),
};
// Serves two purposes: it is the parent of the element interfaces built below, and it is itself
// the interface of the tags in KnownPlainTag, such as em and section, which have no members beyond
// these.
const PageInterface kHtmlElement = {"HTMLElement", &kElement, kHtmlElementMembers, std::size(kHtmlElementMembers)};

// An interface of one kind of element; its members after the name.
#define VYR_ELEMENT_INTERFACE(variable, name, ...)                                                \
  const PageMember variable##Members[] = {__VA_ARGS__};                                          \
  const PageInterface variable = {name, &kHtmlElement, variable##Members, std::size(variable##Members)};
// A form's controls and a list's options are its items by position (form[0], select[1]).
#define VYR_INDEXED_ELEMENT_INTERFACE_FLAGS(variable, name, flags, ...)                           \
  const PageMember variable##Members[] = {__VA_ARGS__};                                          \
  const PageInterface variable = {name, &kHtmlElement, variable##Members, std::size(variable##Members), flags};
// The usual indexed case, with kPageIndexed as the whole set of flags. HTMLSelectElement is made
// this way, while HTMLFormElement calls the longer macro itself, because it adds kPageNamedFirst.
// The members pass through as variable arguments, so their commas need no extra brackets.
#define VYR_INDEXED_ELEMENT_INTERFACE(variable, name, ...) \
  VYR_INDEXED_ELEMENT_INTERFACE_FLAGS(variable, name, kPageIndexed, __VA_ARGS__)
// Kinds that add no members need this form of their own. Given an empty list,
// VYR_ELEMENT_INTERFACE would declare an array with no elements, which standard C++ does not
// allow, so the null array and the 0 are written out here.
#define VYR_PLAIN_ELEMENT_INTERFACE(variable, name) const PageInterface variable = {name, &kHtmlElement, nullptr, 0};

// An anchor's href is the reflected attribute, but its hash, host and other address parts use the
// same DISPIDs as Location, so whatever answers those numbers must know which object it stands
// for. The same goes for value, which is kValue on input, textarea, select, option and button
// alike. Area repeats the address rows, as its parent is HTMLElement and not the anchor.
VYR_ELEMENT_INTERFACE(kAnchorElement, "HTMLAnchorElement", Reflect(kReflectHref), Reflect(kReflectTarget),
                      Reflect(kReflectRel), Reflect(kReflectName), Reflect(kReflectType), Reflect(kReflectHreflang),
                      ReadOnly(u"hash", kHash), ReadOnly(u"host", kHost), ReadOnly(u"hostname", kHostname),
                      ReadOnly(u"pathname", kPathname), ReadOnly(u"port", kPort), ReadOnly(u"protocol", kProtocol),
                      ReadOnly(u"search", kSearch), Method(u"toString", kToString, 0))
VYR_ELEMENT_INTERFACE(kAreaElement, "HTMLAreaElement", Reflect(kReflectHref), Reflect(kReflectTarget),
                      Reflect(kReflectAlt), Reflect(kReflectShape), Reflect(kReflectCoords), ReadOnly(u"hash", kHash),
                      ReadOnly(u"host", kHost), ReadOnly(u"hostname", kHostname), ReadOnly(u"pathname", kPathname),
                      ReadOnly(u"port", kPort), ReadOnly(u"protocol", kProtocol), ReadOnly(u"search", kSearch),
                      Method(u"toString", kToString, 0))
VYR_ELEMENT_INTERFACE(kLinkElement, "HTMLLinkElement", Reflect(kReflectHref), Reflect(kReflectRel),
                      Reflect(kReflectType), Reflect(kReflectMedia), Reflect(kReflectHreflang),
                      ReadOnly(u"sheet", kElementSheet), ReadOnly(u"styleSheet", kElementStyleSheet),
                      Property(u"disabled", kElementSheetDisabled))
VYR_ELEMENT_INTERFACE(kBaseElement, "HTMLBaseElement", Reflect(kReflectHref), Reflect(kReflectTarget))
VYR_ELEMENT_INTERFACE(kImageElement, "HTMLImageElement", Reflect(kReflectSrc), Reflect(kReflectAlt),
                      Reflect(kReflectName), Reflect(kReflectImageWidth), Reflect(kReflectImageHeight),
                      Reflect(kReflectUseMap), Reflect(kReflectIsMap), Reflect(kReflectBorder), Reflect(kReflectAlign),
                      Reflect(kReflectHspace), Reflect(kReflectVspace),
                      ReadOnly(u"complete", kComplete), ReadOnly(u"naturalWidth", kNaturalWidth),
                      ReadOnly(u"naturalHeight", kNaturalHeight))
VYR_ELEMENT_INTERFACE(kCanvasElement, "HTMLCanvasElement", Property(u"width", kCanvasWidth),
                      Property(u"height", kCanvasHeight), Method(u"getContext", kGetContext, 1),
                      Method(u"toDataURL", kToDataUrl, 1))
VYR_ELEMENT_INTERFACE(kScriptElement, "HTMLScriptElement", Reflect(kReflectSrc), Reflect(kReflectType),
                      Property(u"text", kText), Reflect(kReflectDefer), Reflect(kReflectCharset),
                      Reflect(kReflectEvent), Reflect(kReflectHtmlFor))
VYR_ELEMENT_INTERFACE(kStyleElement, "HTMLStyleElement", Reflect(kReflectType), Reflect(kReflectMedia),
                      ReadOnly(u"sheet", kElementSheet), ReadOnly(u"styleSheet", kElementStyleSheet),
                      Property(u"disabled", kElementSheetDisabled))
VYR_ELEMENT_INTERFACE(kMetaElement, "HTMLMetaElement", Reflect(kReflectName), Reflect(kReflectContent),
                      Reflect(kReflectHttpEquiv), Reflect(kReflectCharset))
VYR_ELEMENT_INTERFACE(kTitleElement, "HTMLTitleElement", Property(u"text", kText))
VYR_ELEMENT_INTERFACE(kIFrameElement, "HTMLIFrameElement", Reflect(kReflectSrc), Reflect(kReflectFrameName),
                      Reflect(kReflectWidth), Reflect(kReflectHeight), Reflect(kReflectFrameBorder),
                      Reflect(kReflectAlign), ReadOnly(u"contentWindow", kContentWindow),
                      ReadOnly(u"contentDocument", kContentDocument))
VYR_ELEMENT_INTERFACE(kFrameElement, "HTMLFrameElement", Reflect(kReflectSrc), Reflect(kReflectFrameName),
                      Reflect(kReflectFrameBorder), ReadOnly(u"contentWindow", kContentWindow),
                      ReadOnly(u"contentDocument", kContentDocument))
VYR_INDEXED_ELEMENT_INTERFACE_FLAGS(kFormElement, "HTMLFormElement", kPageIndexed | kPageNamedFirst, ReadOnly(u"elements", kElements), ReadOnly(u"length", kLength),
                      Method(u"submit", kSubmit, 0), Method(u"reset", kReset, 0), Reflect(kReflectAction),
                      Reflect(kReflectMethod), Reflect(kReflectTarget), Reflect(kReflectName), Reflect(kReflectEnctype),
                      Reflect(kReflectEncoding), Reflect(kReflectAcceptCharset))
VYR_ELEMENT_INTERFACE(kInputElement, "HTMLInputElement", Property(u"value", kValue),
                      Property(u"defaultValue", kDefaultValue), Property(u"checked", kChecked),
                      Property(u"defaultChecked", kDefaultChecked), Reflect(kReflectType), Reflect(kReflectName),
                      Reflect(kReflectDisabled), Reflect(kReflectReadOnly), Reflect(kReflectMaxLength),
                      Reflect(kReflectSize), ReadOnly(u"form", kForm), Reflect(kReflectSrc), Reflect(kReflectAlt),
                      Reflect(kReflectAccept), Reflect(kReflectAlign), Reflect(kReflectUseMap))
VYR_ELEMENT_INTERFACE(kTextAreaElement, "HTMLTextAreaElement", Property(u"value", kValue),
                      Property(u"defaultValue", kDefaultValue), Reflect(kReflectName), Reflect(kReflectDisabled),
                      Reflect(kReflectReadOnly), Reflect(kReflectRows), Reflect(kReflectCols), ReadOnly(u"form", kForm),
                      Reflect(kReflectType))
VYR_INDEXED_ELEMENT_INTERFACE(kSelectElement, "HTMLSelectElement", Property(u"value", kValue),
                      Property(u"selectedIndex", kSelectedIndex), ReadOnly(u"options", kOptions),
                      ReadOnly(u"selectedOptions", kSelectedOptions), Property(u"length", kSelectLength), Reflect(kReflectType), Reflect(kReflectName),
                      Reflect(kReflectDisabled), Reflect(kReflectMultiple), Reflect(kReflectSize),
                      ReadOnly(u"form", kForm), Method(u"add", kAdd, 2), Method(u"remove", kRemove, 1),
                      Method(u"item", kItem, 1), Method(u"namedItem", kNamedItem, 1))
VYR_ELEMENT_INTERFACE(kOptionElement, "HTMLOptionElement", Property(u"text", kOptionText), Property(u"value", kValue),
                      Property(u"selected", kOptionSelected), Property(u"defaultSelected", kDefaultSelected),
                      ReadOnly(u"index", kOptionIndex), Reflect(kReflectDisabled), Reflect(kReflectLabel),
                      ReadOnly(u"form", kForm))
VYR_ELEMENT_INTERFACE(kOptGroupElement, "HTMLOptGroupElement", Reflect(kReflectDisabled), Reflect(kReflectLabel))
VYR_ELEMENT_INTERFACE(kButtonElement, "HTMLButtonElement", Property(u"value", kValue), Reflect(kReflectType),
                      Reflect(kReflectName), Reflect(kReflectDisabled), ReadOnly(u"form", kForm))
VYR_ELEMENT_INTERFACE(kLabelElement, "HTMLLabelElement", Reflect(kReflectHtmlFor), ReadOnly(u"form", kForm))
VYR_ELEMENT_INTERFACE(kFieldSetElement, "HTMLFieldSetElement", ReadOnly(u"form", kForm))
VYR_ELEMENT_INTERFACE(kLegendElement, "HTMLLegendElement", ReadOnly(u"form", kForm), Reflect(kReflectAlign))
VYR_ELEMENT_INTERFACE(kObjectElement, "HTMLObjectElement", ReadOnly(u"form", kForm), Reflect(kReflectName),
                      Reflect(kReflectType), Reflect(kReflectWidth), Reflect(kReflectHeight))
VYR_ELEMENT_INTERFACE(kTableElement, "HTMLTableElement", ReadOnly(u"rows", kRows), ReadOnly(u"tBodies", kTBodies),
                      ReadOnly(u"tHead", kTHead), ReadOnly(u"tFoot", kTFoot), ReadOnly(u"caption", kCaption),
                      Method(u"insertRow", kInsertRow, 1), Method(u"deleteRow", kDeleteRow, 1),
                      Reflect(kReflectBorder), Reflect(kReflectCellPadding), Reflect(kReflectCellSpacing),
                      Reflect(kReflectWidth), Reflect(kReflectSummary), Reflect(kReflectAlign),
                      Reflect(kReflectBgColor), Reflect(kReflectHeight), Reflect(kReflectBackground),
                      Reflect(kReflectBorderColor))
VYR_ELEMENT_INTERFACE(kTableSectionElement, "HTMLTableSectionElement", ReadOnly(u"rows", kRows),
                      Method(u"insertRow", kInsertRow, 1), Method(u"deleteRow", kDeleteRow, 1),
                      Reflect(kReflectAlign), Reflect(kReflectVAlign))
VYR_ELEMENT_INTERFACE(kTableRowElement, "HTMLTableRowElement", ReadOnly(u"cells", kCells),
                      Method(u"insertCell", kInsertCell, 1), Method(u"deleteCell", kDeleteCell, 1),
                      ReadOnly(u"rowIndex", kRowIndex), ReadOnly(u"sectionRowIndex", kSectionRowIndex),
                      Reflect(kReflectAlign), Reflect(kReflectVAlign), Reflect(kReflectBgColor),
                      Reflect(kReflectHeight), Reflect(kReflectBorderColor))
VYR_ELEMENT_INTERFACE(kTableCellElement, "HTMLTableCellElement", ReadOnly(u"cellIndex", kCellIndex),
                      Reflect(kReflectColSpan), Reflect(kReflectRowSpan), Reflect(kReflectScope),
                      Reflect(kReflectAlign), Reflect(kReflectVAlign), Reflect(kReflectNoWrap),
                      Reflect(kReflectWidth), Reflect(kReflectHeight), Reflect(kReflectBgColor),
                      Reflect(kReflectBackground), Reflect(kReflectBorderColor))
VYR_ELEMENT_INTERFACE(kTableColElement, "HTMLTableColElement", Reflect(kReflectWidth), Reflect(kReflectAlign),
                      Reflect(kReflectVAlign))
VYR_ELEMENT_INTERFACE(kTableCaptionElement, "HTMLTableCaptionElement", Reflect(kReflectAlign))
VYR_ELEMENT_INTERFACE(kDivElement, "HTMLDivElement", Reflect(kReflectAlign))
VYR_ELEMENT_INTERFACE(kParagraphElement, "HTMLParagraphElement", Reflect(kReflectAlign))
VYR_ELEMENT_INTERFACE(kHeadingElement, "HTMLHeadingElement", Reflect(kReflectAlign))
VYR_ELEMENT_INTERFACE(kBodyElement, "HTMLBodyElement", Reflect(kReflectBgColor), Reflect(kReflectBodyText),
                      Reflect(kReflectLinkColor), Reflect(kReflectVLinkColor), Reflect(kReflectALinkColor),
                      Reflect(kReflectBackground), Reflect(kReflectLeftMargin), Reflect(kReflectTopMargin),
                      Reflect(kReflectRightMargin), Reflect(kReflectBottomMargin))
VYR_ELEMENT_INTERFACE(kHRElement, "HTMLHRElement", Reflect(kReflectAlign), Reflect(kReflectNoShade),
                      Reflect(kReflectTextSize), Reflect(kReflectWidth), Reflect(kReflectColor))
VYR_ELEMENT_INTERFACE(kFontElement, "HTMLFontElement", Reflect(kReflectColor), Reflect(kReflectFace),
                      Reflect(kReflectTextSize))
VYR_PLAIN_ELEMENT_INTERFACE(kHtmlHtmlElement, "HTMLHtmlElement")
VYR_PLAIN_ELEMENT_INTERFACE(kHeadElement, "HTMLHeadElement")
VYR_PLAIN_ELEMENT_INTERFACE(kSpanElement, "HTMLSpanElement")
VYR_PLAIN_ELEMENT_INTERFACE(kUListElement, "HTMLUListElement")
VYR_PLAIN_ELEMENT_INTERFACE(kOListElement, "HTMLOListElement")
VYR_PLAIN_ELEMENT_INTERFACE(kLIElement, "HTMLLIElement")
VYR_PLAIN_ELEMENT_INTERFACE(kPreElement, "HTMLPreElement")
VYR_PLAIN_ELEMENT_INTERFACE(kBRElement, "HTMLBRElement")
VYR_PLAIN_ELEMENT_INTERFACE(kDListElement, "HTMLDListElement")
VYR_PLAIN_ELEMENT_INTERFACE(kUnknownElement, "HTMLUnknownElement")

#undef VYR_ELEMENT_INTERFACE
#undef VYR_PLAIN_ELEMENT_INTERFACE

// An element of an SVG drawing: the HTML element's members (its style and id among them) and
// SVG's own that pages measure and place drawings with.
const PageMember kSvgElementMembers[] = {
    Method(u"setAttributeNS", kSetAttributeNs, 3), Method(u"getAttributeNS", kGetAttributeNs, 2),
    Method(u"removeAttributeNS", kRemoveAttributeNs, 2), Method(u"hasAttributeNS", kHasAttributeNs, 2),
    Method(u"getBBox", kGetBBox, 0), ReadOnly(u"transform", kSvgTransform),
    Method(u"createSVGTransform", kCreateSvgTransform, 0),
};
// The parent is HTMLElement and not Element, so a shape in a drawing also has style, className,
// the offset members and the event methods. One interface stands for the SVG tags together: a path
// and a circle both get it.
const PageInterface kSvgElement = {"SVGElement", &kHtmlElement, kSvgElementMembers, std::size(kSvgElementMembers)};

// One row of the lookup from tag to interface. Both pointers lead to static data, so a row owns
// nothing and nothing has to be freed.
struct TagInterface {
  const char* tag;
  const PageInterface* iface;
};
// Several tags may share an interface: h1 to h6 are all HTMLHeadingElement, thead, tbody and tfoot
// are one section interface, and td and th one cell interface. The tags are in lower case and
// compared exactly, so a node's tag has to be in lower case to match. The first match wins, so a
// tag listed twice would never reach its second row. A tag listed here does not belong in
// KnownPlainTag as well.
const TagInterface kTagInterfaces[] = {
    {"a", &kAnchorElement},         {"area", &kAreaElement},         {"link", &kLinkElement},
    {"base", &kBaseElement},        {"img", &kImageElement},         {"canvas", &kCanvasElement},         {"script", &kScriptElement},
    {"style", &kStyleElement},      {"meta", &kMetaElement},         {"title", &kTitleElement},
    {"iframe", &kIFrameElement},    {"frame", &kFrameElement},       {"form", &kFormElement},
    {"input", &kInputElement},      {"textarea", &kTextAreaElement}, {"select", &kSelectElement},
    {"option", &kOptionElement},    {"optgroup", &kOptGroupElement}, {"button", &kButtonElement},
    {"label", &kLabelElement},      {"fieldset", &kFieldSetElement}, {"legend", &kLegendElement},
    {"object", &kObjectElement},    {"table", &kTableElement},       {"thead", &kTableSectionElement},
    {"tbody", &kTableSectionElement}, {"tfoot", &kTableSectionElement}, {"tr", &kTableRowElement},
    {"td", &kTableCellElement},     {"th", &kTableCellElement},      {"col", &kTableColElement},
    {"colgroup", &kTableColElement}, {"caption", &kTableCaptionElement}, {"div", &kDivElement},
    {"p", &kParagraphElement},      {"h1", &kHeadingElement},        {"h2", &kHeadingElement},
    {"h3", &kHeadingElement},       {"h4", &kHeadingElement},        {"h5", &kHeadingElement},
    {"h6", &kHeadingElement},       {"body", &kBodyElement},         {"html", &kHtmlHtmlElement},
    {"head", &kHeadElement},        {"span", &kSpanElement},         {"ul", &kUListElement},
    {"ol", &kOListElement},         {"li", &kLIElement},             {"pre", &kPreElement},
    {"br", &kBRElement},            {"hr", &kHRElement},             {"dl", &kDListElement},
    {"font", &kFontElement},
};

// Tags of the markup the mode knows without an interface of their own: plain HTMLElement.
// Any other tag is an unknown element.
bool KnownPlainTag(const std::string& tag) {
  // Static, so the array is set up once and not built again on each call. A tag added here changes
  // from HTMLUnknownElement to HTMLElement; one that needs members of its own goes in
  // kTagInterfaces instead.
  static const char* const kTags[] = {
      "abbr", "acronym", "address", "article", "aside", "b", "bdo", "big", "blockquote", "center", "cite", "code",
      "dd", "del", "dfn", "dt", "em", "figcaption", "figure", "footer", "header", "hgroup", "i", "ins",
      "kbd", "mark", "nav", "noscript", "q", "s", "samp", "section", "small", "strike", "strong", "sub", "summary",
      "sup", "tt", "u", "var", "nobr", "wbr", "map", "param", "embed", "audio", "video", "source",
      "time", "details", "menu", "dir", "basefont", "bgsound", "marquee", "xmp", "listing", "plaintext"};
  // A plain scan in list order. As the names are distinct, the order has no effect on the result.
  for (const char* known : kTags) {
    // The left side is a std::string, so this compares characters and not pointers, and the case
    // must agree: em matches, EM does not.
    if (tag == known) return true;
  }
  // False does not by itself mean that a tag is unknown: div gives false too, because it has an
  // interface of its own. The answer is meaningful only after kTagInterfaces has been searched,
  // which is the order NodeInterfaceOf keeps.
  return false;
}

// ---- lists, styles and the rest ----

const PageMember kNodeListMembers[] = {ReadOnly(u"length", kLength), Method(u"item", kItem, 1)};
// kPageIndexed is what offers the items by position, list[0], beside item(0). The parent is null:
// a list is not a node and inherits nothing from the interfaces above.
const PageInterface kNodeList = {"NodeList", nullptr, kNodeListMembers, std::size(kNodeListMembers), kPageIndexed};
// The difference from a NodeList is namedItem. The length and item rows are written out again,
// with the same DISPIDs, because the two interfaces are not related by a parent.
const PageMember kHtmlCollectionMembers[] = {ReadOnly(u"length", kLength), Method(u"item", kItem, 1),
                                             Method(u"namedItem", kNamedItem, 1)};
// CollectionInterface falls back to this one when none of its three arguments is set.
const PageInterface kHtmlCollection = {"HTMLCollection", nullptr, kHtmlCollectionMembers,
                                       std::size(kHtmlCollectionMembers), kPageIndexed};
// The mode's all collection: an HTMLCollection that may be called as item and that gives its
// elements of a tag.
const PageMember kHtmlAllCollectionMembers[] = {ReadOnly(u"length", kLength), Method(u"item", kItem, 1),
                                                Method(u"namedItem", kNamedItem, 1), Method(u"tags", kTags, 1)};
// Two flags are joined here: kPageIndexed for all[0], and kPageCallable for all(0). Its parent is
// null rather than HTMLCollection, which is why length, item and namedItem are repeated in its
// list; a row added to HTMLCollection does not show up here.
const PageInterface kHtmlAllCollection = {"HTMLAllCollection", nullptr, kHtmlAllCollectionMembers,
                                          std::size(kHtmlAllCollectionMembers), kPageIndexed | kPageCallable};
// Each row uses the DISPID that the select element's own list uses for that name, so
// select.options.add and select.add arrive as the same number. That is also why length is writable
// here, through kSelectLength, while the plain collections have the read-only kLength.
const PageMember kHtmlOptionsCollectionMembers[] = {
    Property(u"length", kSelectLength), Property(u"selectedIndex", kSelectedIndex), Method(u"add", kAdd, 2),
    Method(u"remove", kRemove, 1), Method(u"item", kItem, 1), Method(u"namedItem", kNamedItem, 1)};
// The name kPageIndexed gives options[1], just as the select element, which carries the same flag,
// gives select[1] for the same option.
const PageInterface kHtmlOptionsCollection = {"HTMLOptionsCollection", nullptr, kHtmlOptionsCollectionMembers,
                                              std::size(kHtmlOptionsCollectionMembers), kPageIndexed};

// These rows reach a style by text or by a property name passed as an argument. The length is
// kStyleLength, a number apart from the kLength of collections, and setProperty lists 3 arguments:
// name, value and priority.
const PageMember kStyleMembers[] = {
    Property(u"cssText", kCssText), ReadOnly(u"length", kStyleLength),
    Method(u"getPropertyValue", kGetPropertyValue, 1), Method(u"getPropertyPriority", kGetPropertyPriority, 1),
    Method(u"setProperty", kSetProperty, 3), Method(u"removeProperty", kRemoveProperty, 1),
};
// Used in two ways: as the interface of a computed style itself, and as the parent of the inline
// and current style interfaces, so a row added to kStyleMembers reaches all three.
const PageInterface kCssStyleDeclaration = {"CSSStyleDeclaration", nullptr, kStyleMembers, std::size(kStyleMembers)};
// The mode's numbers for an element's own place and size: pixels, and the number in its unit.
const PageMember kInlineStyleMembers[] = {
    Property(u"pixelLeft", kPixelLeft), Property(u"pixelTop", kPixelTop), Property(u"pixelWidth", kPixelWidth),
    Property(u"pixelHeight", kPixelHeight), Property(u"posLeft", kPosLeft), Property(u"posTop", kPosTop),
    Property(u"posWidth", kPosWidth), Property(u"posHeight", kPosHeight),
};
// The pixel and pos rows sit here and not on the parent, so an element's own style has pixelLeft,
// while a computed or current style does not inherit it.
const PageInterface kInlineStyle = {"MSStyleCSSProperties", &kCssStyleDeclaration, kInlineStyleMembers,
                                    std::size(kInlineStyleMembers)};
// Differs from its parent in name alone, so that script can tell currentStyle from a computed
// style although both offer the same members.
const PageInterface kCurrentStyleInterface = {"MSCurrentStyleCSSProperties", &kCssStyleDeclaration, nullptr, 0};

// The four rows are read-only, so script can read a measured box but not change it through them.
// Their DISPIDs are apart from those of ClientRect, even for width and height, which both have.
const PageMember kSvgRectMembers[] = {
    ReadOnly(u"x", kSvgRectX), ReadOnly(u"y", kSvgRectY), ReadOnly(u"width", kSvgRectWidth),
    ReadOnly(u"height", kSvgRectHeight),
};
// Carries kPageListed, as ClientRect does; in this file the two rectangle interfaces are the ones
// with that flag. The object is no node, so it has no parent.
const PageInterface kSvgRect = {"SVGRect", nullptr, kSvgRectMembers, std::size(kSvgRectMembers), kPageListed};
// The list stands for its animated holder too: transform.baseVal is the list itself.
const PageMember kSvgTransformListMembers[] = {
    ReadOnly(u"baseVal", kBaseVal), ReadOnly(u"animVal", kBaseVal), ReadOnly(u"numberOfItems", kNumberOfItems),
    Method(u"clear", kClearList, 0), Method(u"appendItem", kAppendItem, 1),
};
// As baseVal and animVal share kBaseVal, reading either gives the same answer, and
// transform.animVal.numberOfItems comes out equal to transform.baseVal.numberOfItems.
const PageInterface kSvgTransformList = {"SVGTransformList", nullptr, kSvgTransformListMembers,
                                         std::size(kSvgTransformListMembers)};
// One transform, as createSVGTransform makes it and its set methods change it.
const PageMember kSvgTransformMembers[] = {
    ReadOnly(u"type", kTransformType),        ReadOnly(u"angle", kTransformAngle),
    Method(u"setTranslate", kSetTranslate, 2), Method(u"setScale", kSetScale, 2),
    Method(u"setRotate", kSetRotate, 3),       Method(u"setSkewX", kSetSkewX, 1),
    Method(u"setSkewY", kSetSkewY, 1),
};
// type and angle are read-only, so a transform is changed through its set methods. Their lengths
// follow the SVG arguments: two for a translation or scale, three for a rotation, which is an
// angle and a centre point, and one for a skew.
const PageInterface kSvgTransformObject = {"SVGTransform", nullptr, kSvgTransformMembers,
                                           std::size(kSvgTransformMembers)};

// Gives the edges and the size together. An SVGRect has x and y in place of left and top and no
// right or bottom, so code that reads one kind of rectangle cannot be handed the other.
const PageMember kClientRectMembers[] = {
    ReadOnly(u"left", kRectLeft),   ReadOnly(u"top", kRectTop),     ReadOnly(u"right", kRectRight),
    ReadOnly(u"bottom", kRectBottom), ReadOnly(u"width", kRectWidth), ReadOnly(u"height", kRectHeight),
};
// The interface of a single rectangle; a group of them is a ClientRectList, which is indexed where
// this one is listed.
const PageInterface kClientRect = {"ClientRect", nullptr, kClientRectMembers, std::size(kClientRectMembers),
                                   kPageListed};
// The same length and item DISPIDs as a NodeList, but there is no namedItem, since rectangles have
// no names to look up.
const PageMember kClientRectListMembers[] = {ReadOnly(u"length", kLength), Method(u"item", kItem, 1)};
// Offers list[0] through kPageIndexed, which matches item(0) in the list above.
const PageInterface kClientRectList = {"ClientRectList", nullptr, kClientRectListMembers,
                                       std::size(kClientRectListMembers), kPageIndexed};

// The DISPIDs here are bare numbers, 1 to 4, and not named constants. The object that answers them
// must use the same four, so changing a number or reusing one would send a call to the wrong
// method without any error from the compiler.
const PageMember kImplementationMembers[] = {
    Method(u"hasFeature", 1, 2), Method(u"createHTMLDocument", 2, 1), Method(u"createDocument", 3, 3),
    Method(u"createDocumentType", 4, 3),
};
// Stands alone with a null parent, so hasFeature and the three create methods are all that script
// finds on it through this chain.
const PageInterface kImplementationInterface = {"DOMImplementation", nullptr, kImplementationMembers,
                                       std::size(kImplementationMembers)};

// Only href and hash are writable here; the other address parts can be read but not set through
// this list. href is kHref, and not the reflected attribute an anchor uses, because a Location has
// no attribute behind it. toString shares its DISPID with anchors and areas.
const PageMember kLocationMembers[] = {
    Property(u"href", kHref),         ReadOnly(u"protocol", kProtocol), ReadOnly(u"host", kHost),
    ReadOnly(u"hostname", kHostname), ReadOnly(u"port", kPort),         ReadOnly(u"pathname", kPathname),
    ReadOnly(u"search", kSearch),     Property(u"hash", kHash),         Method(u"reload", kReload, 1),
    Method(u"assign", kAssign, 1),    Method(u"replace", kReplace, 1),  Method(u"toString", kToString, 0),
};
// Neither indexed nor callable, so it takes no flags. It has no parent either, as a location is
// not a node.
const PageInterface kLocation = {"Location", nullptr, kLocationMembers, std::size(kLocationMembers)};

// The interfaces that are handed out by name. The list is kept by hand: defining an interface
// above does not put it here. Among those from this file a parent comes before its children, such
// as Node before CharacterData before Text. The canvas, style sheet, tree walker and node iterator
// entries are defined outside this file.
const PageInterface* const kNamed[] = {
    &kNode, &kCharacterData, &kTextNode, &kComment, &kDocumentType, &kDocumentFragment, &kDocument, &kHtmlDocument, &kElement,
    &kHtmlElement, &kAnchorElement, &kAreaElement, &kLinkElement, &kBaseElement, &kImageElement, &kScriptElement,
    &kStyleElement, &kMetaElement, &kTitleElement, &kIFrameElement, &kFrameElement, &kFormElement,
    &kInputElement, &kTextAreaElement, &kSelectElement, &kOptionElement, &kOptGroupElement, &kButtonElement,
    &kLabelElement, &kFieldSetElement, &kLegendElement, &kObjectElement, &kTableElement, &kTableSectionElement,
    &kTableRowElement, &kTableCellElement, &kTableColElement, &kTableCaptionElement, &kDivElement,
    &kParagraphElement, &kHeadingElement, &kBodyElement, &kHtmlHtmlElement, &kHeadElement, &kSpanElement,
    &kUListElement, &kOListElement, &kLIElement, &kPreElement, &kBRElement, &kHRElement, &kDListElement,
    &kUnknownElement, &kNodeList, &kHtmlCollection, &kHtmlAllCollection, &kHtmlOptionsCollection, &kCssStyleDeclaration, &kInlineStyle, &kCurrentStyleInterface,
    &kClientRect, &kClientRectList, &kImplementationInterface, &kLocation, &kCanvasElement,
    &kCanvasRenderingContext2DInterface, &kCanvasGradientInterface, &kCanvasPatternInterface,
    &kStyleSheetListInterface, &kStyleSheetInterface, &kCssStyleSheetInterface, &kCssRuleListInterface,
    &kCssRuleInterface, &kCssStyleRuleInterface, &kCssMediaRuleInterface, &kCssImportRuleInterface,
    &kCssFontFaceRuleInterface, &kCssPageRuleInterface, &kMediaListInterface, &kTreeWalkerInterface,
    &kNodeIteratorInterface, &kNodeFilterInterface,
};

}  // namespace

// Finds the attribute behind a DISPID, or gives null when the id is not a reflected one, so
// callers can try it with any id and must check the result. The pointer leads into the static
// table and stays valid for the life of the program.
const ReflectedAttribute* ReflectedOf(DISPID id) {
  // With 70 entries the valid ids run from kReflectedBase to kReflectedBase + 69, and base + 70 is
  // already refused. The cast keeps the comparison signed, since DISPIDs are signed and std::size
  // is not.
  if (id < kReflectedBase || id >= kReflectedBase + static_cast<DISPID>(std::size(kReflected))) return nullptr;
  // The check above makes the index fit: kReflectHref is base + 19 and gives the href entry of
  // kind kAddress.
  return &kReflected[id - kReflectedBase];
}

// Returns the most derived document interface; the members of Document and Node are found from it
// through the parents. NodeInterfaceOf gives the same object for a node tagged #document, so both
// routes agree.
const PageInterface* DocumentInterface() { return &kHtmlDocument; }

// Picks the most derived interface for a node by a series of tests, and the first that holds
// decides. The order runs from the node's kind, through the special tags and SVG, to the tables of
// HTML tags. The result is never null and points to static data, so it can be compared by address
// and must not be freed.
const PageInterface* NodeInterfaceOf(const DomNode* node) {
  // A null node is answered with the plain Node interface, and the test has to stay first because
  // each later one reads through the pointer.
  if (node == nullptr) return &kNode;
  // The three kinds that are not elements are settled before any test of the tag. Left to fall
  // through, such a node could match no tag and end up as an HTMLUnknownElement.
  if (node->kind == DomNode::kText) return &kTextNode;
  if (node->kind == DomNode::kComment) return &kComment;
  if (node->kind == DomNode::kDocumentType) return &kDocumentType;
  // A fragment and a document are told by a reserved tag and not by kind. Both must be caught
  // before the tag tables, which do not list them and would lead to the unknown element.
  if (node->tag == kFragmentTag) return &kDocumentFragment;
  if (node->tag == "#document") return &kHtmlDocument;
  // This has to come before the HTML table, because some tags exist in both languages: a, title,
  // style and script inside a drawing must become SVGElement and not HTMLAnchorElement and its
  // like.
  if (InSvgDrawing(node)) return &kSvgElement;
  // A linear search, made anew on each call. It runs over the whole table for a tag such as em,
  // which is found only in the next step.
  for (const TagInterface& t : kTagInterfaces) {
    if (node->tag == t.tag) return t.iface;
  }
  // What is left has no row in the table. A tag from the plain list, such as section, is an
  // HTMLElement; a made-up one, such as foo, is an HTMLUnknownElement, which has the same members
  // but a different name.
  return KnownPlainTag(node->tag) ? &kHtmlElement : &kUnknownElement;
}

// The flags are tried in a fixed order, options first, then all, then nodeList, so more than one
// may be set: with nodeList and all both true the result is HTMLAllCollection. With none set it is
// HTMLCollection.
const PageInterface* CollectionInterface(bool nodeList, bool options, bool all) {
  if (options) return &kHtmlOptionsCollection;
  if (all) return &kHtmlAllCollection;
  return nodeList ? &kNodeList : &kHtmlCollection;
}

// A computed style wins over a current one, so current matters only when computed is false. With
// both false the style is the element's own, and the result is the interface that has pixelLeft
// and posLeft.
const PageInterface* StyleInterface(bool computed, bool current) {
  if (computed) return &kCssStyleDeclaration;
  return current ? &kCurrentStyleInterface : &kInlineStyle;
}

// This accessor and those after it hand out interfaces that are private to this file's unnamed
// namespace, so other code can refer to them without seeing the tables. Each returns the address
// of one static object.
const PageInterface* ClientRectInterface() { return &kClientRect; }
const PageInterface* SvgRectInterface() { return &kSvgRect; }
// One interface serves for both an element's transform and its baseVal, since the list plays the
// two parts.
const PageInterface* SvgTransformListInterface() { return &kSvgTransformList; }
const PageInterface* SvgTransformInterface() { return &kSvgTransformObject; }
const PageInterface* ClientRectListInterface() { return &kClientRectList; }
// Whoever uses this interface must answer the literal DISPIDs 1 to 4 from kImplementationMembers.
const PageInterface* ImplementationInterface() { return &kImplementationInterface; }
const PageInterface* LocationInterface() { return &kLocation; }

// Gives the start of kNamed and stores its length through count, which is written without a test
// and so must not be null. The array has no null entry at its end, so a caller has to stop by the
// count.
const PageInterface* const* NamedPageInterfaces(size_t* count) {
  *count = std::size(kNamed);
  // The array decays to a pointer to its first entry, Node. It is static and const throughout, so
  // the caller may keep the pointer but cannot change the list.
  return kNamed;
}

}  // namespace platform::html
