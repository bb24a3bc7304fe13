// From an element's script object back to the element: native code that was handed an element
// by script (a menu that reports to it, say) fires its events through the document.
#pragma once

#include "platform/dispatch.h"

namespace platform::html {

class Document;
struct DomNode;

// The document and node behind `element` when it is the script object of an element (any node)
// whose document still lives; false (both null) for any other object, also one that is not
// ours, and when asked on another thread than the document's.
bool ElementObjectNode(IDispatch* element, Document** doc, DomNode** node);

// As ElementObjectNode, and a document's own object gives the document's top node: where a
// node is only compared or looked at, the document counts as one.
bool NodeOrDocumentObjectNode(IDispatch* object, Document** doc, DomNode** node);

}  // namespace platform::html
