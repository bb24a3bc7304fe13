// Script run in a test's page, its result as text: the document tests' way of reading what a
// page's script sees.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/html/document/dom.h"
#include "platform/variant.h"

namespace platform::html {

inline std::string Eval(Document* doc, const char16_t* code) {
  VARIANT r;
  VariantInit(&r);
  EXPECT_TRUE(SUCCEEDED(doc->Engine()->ExecScript(code, u"", &r))) << Utf16ToUtf8(code);
  std::string text = VariantText(r);
  VariantClear(&r);
  return text;
}

}  // namespace platform::html
