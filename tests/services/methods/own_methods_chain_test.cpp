// The chain of own-method groups: a repeated call gets the answer of the first, whichever
// group gives it, and an id read as a property or unknown to every group is still not found.
#include <gtest/gtest.h>

#include <string>

#include "method_call.h"
#include "services/methods/conversion_methods.h"
#include "services/methods/device_methods.h"
#include "services/methods/text_methods.h"

namespace vyr::services::methods_test {
namespace {

using Answer = std::vector<std::string>;

HRESULT InvokeAs(DISPID id, WORD flags) {
  DISPPARAMS none{};
  VARIANT result;
  VariantInit(&result);
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", nullptr, nullptr, nullptr, 0);
  const HRESULT hr = VYRCCOwnMethodsInvoke(object, id, 0, flags, &none, &result, nullptr, nullptr);
  object->Release();
  VariantClear(&result);
  return hr;
}

TEST(OwnMethodChain, RepeatedCallsKeepTheirAnswersAcrossGroups) {
  struct Case {
    DISPID id;
    std::vector<Arg> args;
  };
  const Case cases[] = {
      {VYRCC_ENCRYPTBUFFER, {T("12345678"), T("key"), N(0)}},              // the first group
      {VYRCC_SPLIT, {T("a,b"), T(","), N(0), T("")}},                     // a middle one
      {VYRCC_QUERYCOMPORTDEVICES, {}},                                   // refused: wrong count
      {VYRCC_QUERYCOMPORTDEVICES, {N(0)}},                               // the same id, accepted
  };
  for (const Case& c : cases) {
    const Answer first = Call(c.id, c.args);
    EXPECT_EQ(Call(c.id, c.args), first) << c.id;
    EXPECT_EQ(Call(c.id, c.args), first) << c.id;
  }
}

TEST(OwnMethodChain, PropertyReadsAndUnknownIdsAreNotFoundAfterCalls) {
  Call(VYRCC_SPLIT, {T("a,b"), T(","), N(0), T("")});
  Call(VYRCC_QUERYCOMPORTDEVICES, {N(0)});
  EXPECT_EQ(InvokeAs(VYRCC_SPLIT, DISPATCH_PROPERTYGET), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(InvokeAs(VYRCC_QUERYCOMPORTDEVICES, DISPATCH_PROPERTYGET), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(InvokeAs(99999, DISPATCH_METHOD), DISP_E_MEMBERNOTFOUND);
}

}  // namespace
}  // namespace vyr::services::methods_test
