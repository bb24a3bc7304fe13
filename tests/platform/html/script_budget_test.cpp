// The budget of a document's script at the engine: a run that never returns is cut short with
// the stop error, also when it runs nested inside a native call of its own page (the page's
// outer run then never goes on, and its heap answers errors from then on), while another page
// on the same thread runs on; a heap past its limit fails the allocation as a script error and
// stays usable once the script lets go of what it held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/html/script_engine.h"

using platform::html::ScriptEngine;
using platform::html::ScriptLimits;

namespace {

// Limits for one test, the process's own restored after it.
class Budget {
 public:
  explicit Budget(const ScriptLimits& limits) : saved_(platform::html::CurrentScriptLimits()) {
    platform::html::SetScriptLimits(limits);
  }
  ~Budget() { platform::html::SetScriptLimits(saved_); }

 private:
  ScriptLimits saved_;
};

// A page's host whose alert runs more of the page's own script while the dialog would be up,
// as a message loop running the page's timers does.
class NestingHost : public platform::html::ScriptEngineHost {
 public:
  ScriptEngine* engine = nullptr;
  std::u16string nested;
  HRESULT nestedResult = S_OK;
  std::string nestedError;
  std::vector<std::u16string> alerts;
  void Alert(const std::u16string& text) override {
    alerts.push_back(text);
    if (text != u"nest") return;
    nestedResult = engine->ExecScript(nested, u"JScript", nullptr, nullptr);
    nestedError = engine->LastError();
  }
  bool Confirm(const std::u16string&) override { return true; }
  bool Prompt(const std::u16string&, const std::u16string&, std::u16string*) override { return false; }
};

constexpr char kStopped[] = "Script stopped: it ran longer than the page may run script without a pause";

int32_t Number(const VARIANT& v) { return v.vt == VT_I4 ? v.lVal : -1; }

TEST(ScriptBudget, ARunStoppedInsideANativeCallOfItsPageLeavesThePageForGood) {
  // Endless loops end only by the budget: its length sets how long the test takes, nothing more.
  Budget budget({200, ScriptLimits{}.heapBytes});
  auto page = ScriptEngine::Create();
  auto other = ScriptEngine::Create();
  ASSERT_TRUE(page && other);
  NestingHost host;
  host.engine = page.get();
  host.nested = u"for (;;) {}";
  page->SetHost(&host);

  // The outer run's statement after the alert never runs: its heap was left under it.
  EXPECT_EQ(page->ExecScript(u"alert('before'); alert('nest'); alert('after');", u"JScript", nullptr, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(host.nestedResult, DISP_E_EXCEPTION);
  EXPECT_EQ(host.nestedError, kStopped);
  EXPECT_EQ(page->LastError(), kStopped);
  EXPECT_EQ(host.alerts, (std::vector<std::u16string>{u"before", u"nest"}));
  EXPECT_TRUE(page->Abandoned());
  // From now on the page answers errors and runs nothing.
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(page->ExecScript(u"alert('later'); 1", u"JScript", &result, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(host.alerts.size(), 2u);
  VariantInit(&result);
  EXPECT_NE(page->GetGlobal(u"alert", &result), S_OK);
  EXPECT_EQ(page->RunDueTimers(), 0);

  // The other page on the thread runs on, and is itself stopped where it never returns.
  VariantInit(&result);
  EXPECT_EQ(other->ExecScript(u"6 * 7", u"JScript", &result, nullptr), S_OK);
  EXPECT_EQ(Number(result), 42);
  EXPECT_EQ(other->ExecScript(u"for (;;) { try { null.x(); } catch (e) {} }", u"JScript", nullptr, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(other->LastError(), kStopped);

  page->SetHost(nullptr);
}

TEST(ScriptBudget, AHeapPastItsLimitFailsTheAllocationAndStaysUsable) {
  Budget budget({60000, uint64_t{32} << 20});
  auto page = ScriptEngine::Create();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->ExecScript(u"var kept = []; for (;;) kept.push(new Uint8Array(1 << 16));", u"JScript", nullptr,
                             nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(page->LastError(), "Out of memory: the page's script heap reached its limit of 32 MiB");
  EXPECT_FALSE(page->Abandoned());
  // About 32 MiB were held: the count of blocks of 64 KiB tells (each costs a little more).
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(page->ExecScript(u"kept.length", u"JScript", &result, nullptr), S_OK);
  EXPECT_GT(Number(result), 400);
  EXPECT_LE(Number(result), 512);
  // Let go, the same work fits again.
  VariantInit(&result);
  ASSERT_EQ(page->ExecScript(u"kept = null; Duktape.gc(); var again = []; for (var i = 0; i < 100; ++i) "
                             u"again.push(new Uint8Array(1 << 16)); again.length",
                             u"JScript", &result, nullptr),
            S_OK)
      << page->LastError();
  EXPECT_EQ(Number(result), 100);
}

}  // namespace
