// The members the mode's browser gives elements and the document beside the standard ones, which
// applications written for it use (mode_members.cpp): unique ids, moving, swapping and wrapping
// elements (insertAdjacentElement, removeNode, replaceNode, swapNode, applyElement), their
// attributes merged and cleared, the document's colours and facts about its file; and the
// standard tree walkers and node iterators (node_traversal.cpp).
#pragma once

#include "platform/dispatch.h"
#include "platform/html/page_binding.h"

namespace platform::html {

class Document;
struct DomNode;

constexpr DISPID kModeMemberFirst = 0x4200;  // after the style sheets' (style_sheets.h)
constexpr DISPID kModeMemberLast = 0x42FF;
enum ModeMember : DISPID {
  // Elements (uniqueID is the document's too).
  kUniqueId = kModeMemberFirst, kInsertAdjacentElement, kOuterText, kGetAdjacentText, kReplaceAdjacentText,
  kRemoveNode, kReplaceNode, kSwapNode, kApplyElement, kMergeAttributes, kClearAttributes, kCanHaveChildren,
  kSourceIndex, kElementDocument, kElementReadyState, kScopeName, kTagUrn, kHideFocus, kRuntimeStyle, kSetAttributeNode,
  kRemoveAttributeNode,
  // The document.
  kDocumentDir, kFgColor, kDocumentBgColor, kLinkColor, kAlinkColor, kVlinkColor, kLastModified, kFrames,
  kGetSelection, kCreateTreeWalker, kCreateNodeIterator, kDefaultCharset, kUrlUnencoded, kFileSize, kEmbeds,
  kPlugins, kApplets, kCreateEventObject, kCreateAttribute,
};
constexpr bool IsModeMember(DISPID id) { return id >= kModeMemberFirst && id <= kModeMemberLast; }

// Reads, writes or calls one of the members above for the node (the document's root node for
// the document object).
HRESULT InvokeModeMember(Document* doc, DomNode* node, bool document, DISPID id, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* error);

// document.createTreeWalker(root, whatToShow, filter, expand) and createNodeIterator(...): one
// reference, or a DOM exception in `error` (NOT_SUPPORTED_ERR for a root that is no node).
HRESULT NewNodeTraversal(Document* doc, bool walker, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error);

extern const PageInterface kTreeWalkerInterface;
extern const PageInterface kNodeIteratorInterface;
extern const PageInterface kNodeFilterInterface;

}  // namespace platform::html
