// Named event objects and exclusive sections of "VYRCC": one record per name, data kept
// across an empty signal, waits that answer at once with no time, sections entered by one
// holder at a time and released to exactly one waiter.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/runtime/variants.h"
#include "platform/safearray.h"
#include "services/methods/event_methods.h"
#include "services/methods/own_methods.h"

namespace {

class Events : public ::testing::Test {
 protected:
  Events() { vyrcc = CVYRDispatchEx::Create(u"VYRCC", nullptr, nullptr, nullptr, 0); }
  ~Events() override {
    for (VARIANT& v : kept) VariantClear(&v);
    vyrcc->Release();
  }
  // The answer: a plain status as one element, an array as its elements (kept alive).
  std::vector<VARIANT> Call(DISPID id, std::vector<VARIANT> args) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(VYRCCOwnMethodsInvoke(vyrcc, id, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    for (VARIANT& v : args) VariantClear(&v);
    std::vector<VARIANT> out;
    if (result.vt == (VT_ARRAY | VT_VARIANT)) {
      LONG high = -1;
      SafeArrayGetUBound(result.parray, 1, &high);
      for (LONG i = 0; i <= high; ++i) {
        VARIANT item;
        VariantInit(&item);
        SafeArrayGetElement(result.parray, &i, &item);
        out.push_back(item);
      }
      VariantClear(&result);
    } else {
      out.push_back(result);
    }
    for (const VARIANT& v : out) kept.push_back(v);
    return out;
  }
  int Status(DISPID id, std::vector<VARIANT> args) { return VariantToInteger(Call(id, std::move(args))[0]); }
  static VARIANT N(LONG n) {
    VARIANT v;
    VariantFromLong(&v, n);
    return v;
  }
  static VARIANT T(const char* text) {
    VARIANT v;
    VariantFromString(&v, text);
    return v;
  }
  static VARIANT B(bool b) {
    VARIANT v;
    VariantFromBool(&v, b);
    return v;
  }
  static VARIANT Copy(const VARIANT& source) {
    VARIANT v;
    VariantInit(&v);
    VariantCopy(&v, &source);
    return v;
  }
  CVYRDispatchEx* vyrcc = nullptr;
  std::vector<VARIANT> kept;
};

TEST_F(Events, OneNameOneEvent) {
  EXPECT_EQ(Status(VYRCC_OPENEVENTOBJECT, {T("never-made")}), 104);
  std::vector<VARIANT> first = Call(VYRCC_CREATEEVENTOBJECT, {T("shared\\one")});
  std::vector<VARIANT> second = Call(VYRCC_CREATEEVENTOBJECT, {T("shared\\one"), B(false)});
  std::vector<VARIANT> opened = Call(VYRCC_OPENEVENTOBJECT, {T("shared\\one")});
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(Status(VYRCC_WAITEVENTOBJECT, {Copy(second[1]), N(0), N(0)}), 201);
  EXPECT_EQ(Status(VYRCC_SIGNALEVENTOBJECT, {Copy(first[1]), T("data")}), 0);
  // Manual reset (the first creation decided): every wait passes until a reset.
  EXPECT_EQ(Status(VYRCC_WAITEVENTOBJECT, {Copy(second[1]), N(0), N(0)}), 0);
  EXPECT_EQ(Status(VYRCC_WAITFOROBJECT, {Copy(opened[1]), N(0), N(1)}), 0);
  EXPECT_EQ(Status(VYRCC_RESETEVENTOBJECT, {Copy(opened[1])}), 0);
  EXPECT_EQ(Status(VYRCC_WAITEVENTOBJECT, {Copy(first[1]), N(0), N(1)}), 201);
  // A forced end reaches every object of the name.
  EXPECT_EQ(Status(VYRCC_DESTROYEVENTOBJECT, {Copy(first[1])}), 0);
  EXPECT_EQ(Status(VYRCC_SIGNALEVENTOBJECT, {Copy(second[1]), T("")}), 2);
  EXPECT_EQ(Status(VYRCC_WAITEVENTOBJECT, {Copy(opened[1]), N(0), N(0)}), 2);
  EXPECT_EQ(Status(VYRCC_OPENEVENTOBJECT, {T("shared\\one")}), 104);
  EXPECT_EQ(MakeKernelObjectName("VYREVENT", 0x1A2B, "a\\b"), "VYRCC.VYREVENT.00001A2B.a-b");
}

TEST_F(Events, SectionsLetOneHolderInAtATime) {
  std::vector<VARIANT> held = Call(VYRCC_ENTEREXCLUSIVESECTION, {T("region"), N(0), N(0)});
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(VariantToInteger(held[0]), 0);
  EXPECT_EQ(Status(VYRCC_ENTEREXCLUSIVESECTION, {T("region"), N(0), N(2)}), 105);
  EXPECT_EQ(Status(VYRCC_ENTEREXCLUSIVESECTION, {T("region"), N(0), N(1)}), 2);
  EXPECT_EQ(Status(VYRCC_ENTEREXCLUSIVESECTION, {T(""), N(0), N(0)}), 2);
  // A waiter on another thread gets in once the holder leaves with release.
  int waiterStatus = -1;
  std::thread waiter([&] {
    CVYRDispatchEx* other = CVYRDispatchEx::Create(u"VYRCC", nullptr, nullptr, nullptr, 0);
    VARIANT args[3];
    VariantFromLong(&args[0], 1);
    VariantFromLong(&args[1], -1);
    VariantFromString(&args[2], "region");
    DISPPARAMS params{args, nullptr, 3, 0};
    VARIANT result;
    VariantInit(&result);
    VYRCCOwnMethodsInvoke(other, VYRCC_ENTEREXCLUSIVESECTION, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    LONG index = 0;
    VARIANT first;
    VariantInit(&first);
    SafeArrayGetElement(result.parray, &index, &first);
    waiterStatus = VariantToInteger(first);
    VariantClear(&result);
    VariantClear(&args[2]);
    other->Release();
  });
  EXPECT_EQ(Status(VYRCC_LEAVEEXCLUSIVESECTION, {Copy(held[1]), B(true)}), 0);
  waiter.join();
  EXPECT_EQ(waiterStatus, 0);
  // Exactly one got in: the section is held again.
  EXPECT_EQ(Status(VYRCC_ENTEREXCLUSIVESECTION, {T("region"), N(0), N(1)}), 2);
  EXPECT_EQ(Status(VYRCC_RESETEXCLUSIVESECTION, {T("region")}), 0);
  EXPECT_EQ(Status(VYRCC_RESETEXCLUSIVESECTION, {T("region")}), 2);
  EXPECT_EQ(Status(VYRCC_LEAVEEXCLUSIVESECTION, {Copy(held[1]), B(true)}), 2);
}

}  // namespace
