// Script run in a test page, its result as text; a script that fails fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/html/document/dom.h"

namespace vyr::ui::test {

inline std::string Eval(platform::html::Document* doc, const std::u16string& code) {
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(doc->Engine()->ExecScript(code, u"", &v), S_OK) << doc->Engine()->LastError();
  std::string s = platform::html::VariantText(v);
  VariantClear(&v);
  return s;
}

}  // namespace vyr::ui::test
