// Any bytes as a page: parsing, the element queries, serialisation, inline-style editing and
// selections between any two points of it (as script makes them), and the style sheets as script
// reads and changes them (the rules of each <style> element read and written back, the page
// itself inserted as a rule and written as a sheet's text, the page then serialised for the
// layout), the runtime style and the mode's members that move elements (swapNode, applyElement,
// outerHTML written) between elements the bytes choose, must never crash or read out of bounds. Scripts are not run (they are the page's own
// code).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/style_sheets.h"
#include "platform/html/document/text_selection.h"

namespace {

// Calls (or reads, or writes) the member `name` of `object` with `args` in script's order.
void Use(IDispatch* object, const char16_t* name, WORD flags, std::initializer_list<VARIANT> args) {
  BSTR text = SysAllocString(name);
  LPOLESTR names[1] = {text};
  DISPID id = DISPID_UNKNOWN;
  if (SUCCEEDED(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) {
    std::vector<VARIANT> reversed(args.begin(), args.end());
    std::reverse(reversed.begin(), reversed.end());
    DISPID named = DISPID_PROPERTYPUT;
    const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    DISPPARAMS params{reversed.data(), put ? &named : nullptr, static_cast<UINT>(reversed.size()), put ? 1u : 0u};
    VARIANT result;
    VariantInit(&result);
    object->Invoke(id, IID_NULL, 0, flags, &params, &result, nullptr, nullptr);
    VariantClear(&result);
  }
  SysFreeString(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Pages arrive as loaded bytes: a byte-order mark and UTF-16 are decoded first.
  std::string page = platform::html::DecodeContentBytes(std::string(reinterpret_cast<const char*>(data), size));
  auto doc = platform::html::Document::Parse(page, "vyr:/fuzz.html");
  for (platform::html::DomNode* n : doc->GetElementsByTagName("*")) {
    doc->InnerHtml(n);
    n->StyleValue("-vyr-snap");
    n->SetStyleValue("width", "1px");
    n->runtimeStyle = page.substr(0, 64);
    doc->CombineUrl(n->Attribute("href") ? *n->Attribute("href") : std::string());
  }
  std::u16string wide = platform::html::Utf8ToUtf16(page);
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  VARIANT first;
  VariantInit(&first);
  first.vt = VT_I4;
  first.lVal = 0;
  for (platform::html::DomNode* n : doc->GetElementsByTagName("style")) {
    VARIANT sheet;
    VariantInit(&sheet);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    platform::html::InvokeSheetMember(doc.get(), n, platform::html::kElementStyleSheet, DISPATCH_PROPERTYGET, &none,
                                      &sheet, nullptr);
    if (sheet.vt == VT_DISPATCH && sheet.pdispVal != nullptr) {
      Use(sheet.pdispVal, u"cssText", DISPATCH_PROPERTYGET, {});
      Use(sheet.pdispVal, u"insertRule", DISPATCH_METHOD, {text, first});
      doc->LayoutHtml();
      Use(sheet.pdispVal, u"cssText", DISPATCH_PROPERTYPUT, {text});
      Use(sheet.pdispVal, u"cssText", DISPATCH_PROPERTYGET, {});
    }
    VariantClear(&sheet);
  }
  {
    std::vector<platform::html::DomNode*> elements = doc->GetElementsByTagName("*");
    for (size_t k = 0; size > 0 && k < 4 && !elements.empty(); ++k) {
      platform::html::DomNode* a = elements[(data[k % size] * 131u + k) % elements.size()];
      platform::html::DomNode* b = elements[(data[(k + 1) % size] * 31u + 3 * k) % elements.size()];
      IDispatch* objectA = doc->ElementObject(a);
      IDispatch* objectB = doc->ElementObject(b);
      VARIANT other;
      VariantInit(&other);
      other.vt = VT_DISPATCH;
      other.pdispVal = objectB;
      VARIANT where;
      VariantInit(&where);
      where.vt = VT_BSTR;
      where.bstrVal = SysAllocString(data[k % size] % 2 != 0 ? u"inside" : u"outside");
      Use(objectA, data[(k + 2) % size] % 2 != 0 ? u"swapNode" : u"replaceNode", DISPATCH_METHOD, {other});
      Use(objectB, u"applyElement", DISPATCH_METHOD, {other, where});
      Use(objectA, u"applyElement", DISPATCH_METHOD, {other, where});
      Use(objectA, u"outerHTML", DISPATCH_PROPERTYPUT, {text});
      VariantClear(&where);
      objectA->Release();
      objectB->Release();
    }
  }
  VariantClear(&text);
  doc->LayoutHtml();
  doc->Title();
  // Selections from and to nodes and offsets the bytes choose, past the nodes' ends too.
  std::vector<platform::html::DomNode*> nodes;
  std::vector<platform::html::DomNode*> stack{doc->Root()};
  while (!stack.empty()) {
    platform::html::DomNode* n = stack.back();
    stack.pop_back();
    nodes.push_back(n);
    stack.insert(stack.end(), n->children.begin(), n->children.end());
  }
  if (size > 0) {
    doc->SetViewSize(400, 300);
    using platform::html::TextSelection;
    for (size_t k = 0; k < 3; ++k) {
      platform::html::DomNode* a = nodes[(data[(4 * k) % size] * 131u + k) % nodes.size()];
      platform::html::DomNode* b = nodes[(data[(4 * k + 1) % size] * 131u + 7 * k) % nodes.size()];
      const int ao = data[(4 * k + 2) % size] % 9, bo = data[(4 * k + 3) % size] % 9;
      TextSelection::SelectByScript(*doc, a, ao, b, bo);
      TextSelection::Text(*doc);
      TextSelection::ShowSelected(*doc);
      TextSelection::TextBetween(*doc, b, bo, a, ao);
      TextSelection::BoxesBetween(*doc, a, ao, b, bo);
    }
  }
  doc->SetInnerHtml(doc->Root(), page);
  // The same bytes as markup made static, and as an XML document read and written back.
  platform::html::ToStaticHtml(page);
  platform::html::XmlMarkup(doc->ParseMadeDocument(page, true)->Root());
  platform::html::XmlMarkup(doc->Root());
  platform::html::Utf16ToUtf8(platform::html::Utf8ToUtf16(page));
  return 0;
}
