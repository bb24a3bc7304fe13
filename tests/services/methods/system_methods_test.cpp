// The system information methods: version numbers, the tick count of the clock in use, and
// names resolved through the host cache (a fake resolver counts its calls).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/globals.h"
#include "core/runtime/files.h"
#include "platform/env.h"
#include "platform/file.h"
#include "core/system_integration.h"
#include "method_call.h"
#include "platform/time.h"
#include "services/methods/system_methods.h"
#include "services/sockets/socket_routines.h"

namespace {

using vyr::services::methods_test::Answer;
using vyr::services::methods_test::Call;
using vyr::services::methods_test::N;
using vyr::services::methods_test::T;

// Checks the methods that report on the system, its clock, its environment and host names, mostly
// by comparing their answers as texts. Where the type of an answer matters, the method chain is
// called directly and the VARIANT is examined. Time comes from a manual clock and names from a
// fake resolver, so the tests neither wait nor use the network. The clock override, sleep
// function, resolver, host cache, environment and key state are shared by the whole program, so
// each test puts back what it changed.
TEST(SystemMethods, VersionNumbers) {
  EXPECT_EQ(Call(VYRCC_GETVERSION, {}), (Answer{"0", "3", "1", "600", "2", "1", "0"}));
  EXPECT_EQ(Call(VYRCC_GETVERSION, {N(1)}), (Answer{"!", std::to_string(DISP_E_BADPARAMCOUNT)}));
}

TEST(SystemMethods, ProxyCredentialsTakeExactlyUserAndPassword) {
  EXPECT_EQ(Call(VYRCC_SETHTTPPROXYAUTHENTICATION, {T("proxy-user"), T("proxy-secret")}), (Answer{"status:0"}));
  EXPECT_EQ(Call(VYRCC_SETHTTPPROXYAUTHENTICATION, {T("")}), (Answer{"!", std::to_string(DISP_E_BADPARAMCOUNT)}));
  // Two empty texts are a valid pair, and they replace the credentials set above for whatever runs
  // later.
  EXPECT_EQ(Call(VYRCC_SETHTTPPROXYAUTHENTICATION, {T(""), T("")}), (Answer{"status:0"}));
}

TEST(SystemMethods, TickCountOfTheClockInUse) {
  platform::ManualClock clock(5000);
  platform::ScopedClockOverride use(&clock);
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", nullptr, nullptr, nullptr, 0);
  // The clock moves after the object was made, so 5250 shows that the time is read at the call and
  // not at creation.
  clock.AdvanceMs(250);
  EXPECT_EQ(VYRCCOwnMethodsInvoke(object, VYRCC_GETTICKCOUNT, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
            S_OK);
  object->Release();
  EXPECT_EQ(result.vt, VT_UI4);
  EXPECT_EQ(result.ulVal, GetTickCount());
  EXPECT_EQ(result.ulVal, 5250u);
}

// The tick count a call answers (a plain unsigned number).
ULONG Ticks(const std::vector<VARIANT>& args) {
  // DISPPARAMS holds the last argument first, so {200, 'K', 0} in script order is passed as {0,
  // 'K', 200}.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  VARIANT result;
  VariantInit(&result);
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(VYRCCOwnMethodsInvoke(object, VYRCC_SLEEP, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  object->Release();
  EXPECT_EQ(result.vt, VT_UI4);
  return result.ulVal;
}

// Lets the sleep function below, a lambda without captures, reach the fixture's clock.
platform::ManualClock* gSleepClock = nullptr;

// Waits move the test clock instead of the time.
class Sleeping : public ::testing::Test {
 protected:
  void SetUp() override {
    gSleepClock = &clock;
    VYRSetRetrySleep([](DWORD ms) { gSleepClock->AdvanceMs(ms); });
  }
  // The fixture's clock goes away after this, so the sleep function must not stay behind to use
  // it.
  void TearDown() override { VYRSetRetrySleep(nullptr); }
  static VARIANT Number(LONG n) {
    VARIANT v;
    VariantFromLong(&v, n);
    return v;
  }
  platform::ManualClock clock{1000};
  // Declared after the clock it points to, so it is destroyed first and the clock in use is never
  // a dead one.
  platform::ScopedClockOverride use{&clock};
};

TEST_F(Sleeping, WaitsTheTimeOrUntilTheKeyIsDown) {
  // The clock runs on from call to call: 1000 + 300 is 1300, and each figure below starts from the
  // one before.
  EXPECT_EQ(Ticks({Number(300)}), 1300u);
  // Two arguments: no wait.
  EXPECT_EQ(Ticks({Number(300), Number(0)}), 1300u);
  // Key 0 never ends the wait; a key that is up neither.
  EXPECT_EQ(Ticks({Number(200), Number(0), Number(0)}), 1500u);
  EXPECT_EQ(Ticks({Number(200), Number('K'), Number(0)}), 1700u);
  SendKeyEvent(true, 'K');
  // With K down the wait ends at once, so the time stays at 1700 and the 200 ms are not spent.
  EXPECT_EQ(Ticks({Number(200), Number('K'), Number(0)}), 1700u);
  // Flags bit 0 waits for Escape instead, which is up.
  EXPECT_EQ(Ticks({Number(200), Number('K'), Number(1)}), 1900u);
  // The key state outlives the test, so the key is let go again.
  SendKeyEvent(false, 'K');
  EXPECT_EQ(Call(VYRCC_SLEEP, {}), (Answer{"!", std::to_string(DISP_E_BADPARAMCOUNT)}));
}

TEST(SystemMethods, NamesResolveThroughTheHostCache) {
  int lookups = 0;
  // The resolver holds a reference to the local counter, so it has to be removed before this test
  // returns.
  SetHostResolver([&](const std::string& name) {
    ++lookups;
    HostResolution r;
    if (name == "pbx.example.test") r.Addresses.push_back(ParseDottedQuad("10.1.2.3"));
    return r;
  });
  // An answer left by an earlier test would keep the resolver from being asked and spoil the
  // count.
  ClearHostCache();
  EXPECT_EQ(Call(VYRCC_DNSTOIP, {T("pbx.example.test")}), (Answer{"0", "10.1.2.3"}));
  EXPECT_EQ(Call(VYRCC_DNSTOIP, {T("pbx.example.test")}), (Answer{"0", "10.1.2.3"}));
  EXPECT_EQ(lookups, 1);
  // A dotted address needs no lookup, and its port is left out of the answer.
  EXPECT_EQ(Call(VYRCC_DNSTOIP, {T("10.0.0.1:5070")}), (Answer{"0", "10.0.0.1"}));
  EXPECT_EQ(Call(VYRCC_DNSTOIP, {T("300.1.1.1")}), (Answer{"2"}));
  EXPECT_EQ(Call(VYRCC_DNSTOIP, {T("")}), (Answer{"2"}));
  EXPECT_EQ(Call(VYRCC_DNSTOIP, {T("nowhere.example.test")}), (Answer{"2"}));
  // Only the two names reached the resolver; the address, the malformed address and the empty text
  // did not.
  EXPECT_EQ(lookups, 2);
  SetHostResolver(nullptr);
  ClearHostCache();
}

}  // namespace

namespace {

using vyr::services::methods_test::Answer;
using vyr::services::methods_test::Call;

TEST(SystemMethods, EnvironmentDataHasItsTwentyEightElementsInOrder) {
  // Changed as the container changes it, so that a program another test's thread still starts
  // copies the environment whole.
  const char* lang = std::getenv("LANG");
  // Copied at once, because changing the environment may invalidate the pointer that getenv
  // returned. The pointer itself is used later only to tell whether the variable was set.
  const std::string keepLang = lang ? lang : "";
  const char* all = std::getenv("LC_ALL");
  const std::string keepAll = all ? all : "";
  SetEnvironmentVariableA("LANG", "pt_BR.UTF-8");
  SetEnvironmentVariableA("LC_ALL", "de_AT.UTF-8");
  VYRGlobals().logFilePath = "C:\\tmp\\app.log";
  const Answer data = Call(VYRCC_GETENVIRONMENTDATA, {});
  // A null value removes the variable, which is right when it was not set before. This is done
  // ahead of the checks, so a failing one cannot leave the changed languages behind.
  SetEnvironmentVariableA("LANG", lang ? keepLang.c_str() : nullptr);
  SetEnvironmentVariableA("LC_ALL", all ? keepAll.c_str() : nullptr);
  VYRGlobals().logFilePath.clear();
  // Stops here on a wrong size, since the checks below index up to element 27.
  ASSERT_EQ(data.size(), 28u);
  // Status, then the system's version as the container reports it (6.1).
  EXPECT_EQ(Answer(data.begin(), data.begin() + 3), (Answer{"0", "6", "1"}));
  EXPECT_EQ(data[4], "2");  // the NT platform
  EXPECT_EQ(Answer(data.begin() + 6, data.begin() + 10), (Answer{"0", "3", "1", "600"}));
  char executable[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, executable, sizeof executable);
  EXPECT_EQ(data[10], executable);
  EXPECT_EQ(data[13], "C:\\tmp\\app.log");
  EXPECT_EQ(Answer(data.begin() + 14, data.begin() + 17), (Answer{"2", "1", "0"}));
  EXPECT_EQ(data[19], getpwuid(geteuid())->pw_name);
  {
    // The administrator element is a boolean.
    VARIANT result;
    VariantInit(&result);
    CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", nullptr, nullptr, nullptr, 0);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    ASSERT_EQ(VYRCCSystemMethodsInvoke(object, VYRCC_GETENVIRONMENTDATA, 0, DISPATCH_METHOD, &none, &result, nullptr,
                                       nullptr),
              S_OK);
    object->Release();
    // The same position as in the texts above: counting starts at 0 with the status.
    LONG index = 21;
    VARIANT admin;
    VariantInit(&admin);
    SafeArrayGetElement(result.parray, &index, &admin);
    EXPECT_EQ(admin.vt, VT_BOOL);
    EXPECT_EQ(admin.boolVal, geteuid() == 0 ? VARIANT_TRUE : VARIANT_FALSE);
    VariantClear(&result);
  }
  EXPECT_EQ(data[23], std::to_string(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(data[25], "1252");
  EXPECT_EQ(data[26], "22, 1");  // LANG: Portuguese (Brazil)
  // The two numbers are the primary language and the sublanguage of a Windows language id.
  EXPECT_EQ(data[27], "7, 3");   // LC_ALL: German (Austria)
  EXPECT_EQ(Call(VYRCC_GETENVIRONMENTDATA, {vyr::services::methods_test::N(1)}),
            (Answer{"!", std::to_string(DISP_E_BADPARAMCOUNT)}));
}

TEST(SystemMethods, BootTimeIsALocalDateInThePast) {
  const Answer boot = Call(VYRCC_GETSYSTEMBOOTTIME, {});
  ASSERT_EQ(boot.size(), 2u);
  EXPECT_EQ(boot[0], "0");
  // "MM/DD/YYYY hh:mm:ss"
  ASSERT_EQ(boot[1].size(), 19u);
  EXPECT_EQ(boot[1][2], '/');
  EXPECT_EQ(boot[1][5], '/');
  // The year starts at position 6, after "MM/DD/".
  EXPECT_GE(std::stoi(boot[1].substr(6, 4)), 1970);
}

}  // namespace

namespace {

TEST(SystemMethods, ApplicationBarsAreUnavailable) {
  using vyr::services::methods_test::N;
  // A complete call is answered with status 2, while the short one below is refused for its
  // argument count.
  EXPECT_EQ(vyr::services::methods_test::Call(VYRCC_APPBARATTACH, {N(0), N(1), N(100), N(1)}),
            (vyr::services::methods_test::Answer{"2"}));
  EXPECT_EQ(vyr::services::methods_test::Call(VYRCC_APPBARATTACH, {N(0)}),
            (vyr::services::methods_test::Answer{"!", std::to_string(DISP_E_BADPARAMCOUNT)}));
}

}  // namespace
