// VYRShellExecute watching a process on a thread of its own: the page's event functions hear
// its start and its end with the exit code (the file as script names paths), and a start answered with cancel has no end event.
#include <gtest/gtest.h>

#include <string>

#include "../net/page_document.h"
#include "core/runtime/variants.h"
#include "core/waits.h"
#include "services/methods/own_methods.h"
#include "services/methods/process_methods.h"

namespace {

using vyr::services::net_test::PageDocument;

class ShellWatch : public ::testing::Test {
 protected:
  ShellWatch() {
    vyrcc = CVYRDispatchEx::Create(u"VYRCC", document.window, nullptr, nullptr, 0);
    document.Run(u"var seen = [];"
                 u"function VYROnShellExecuteInitialize(a) { seen.push('start:' + a[1] + ':' + a[2] + ':' + a[5]);"
                 u"  return a[1].indexOf('true') >= 0 ? VYRACTION_CANCEL : VYRACTION_CONTINUE; }"
                 u"function VYROnShellExecuteFinalize(a) { seen.push('end:' + a[0] + ':' + a[2] + ':' + a[7]); }"
                 u"'ready'");
  }
  ~ShellWatch() override { vyrcc->Release(); }
  void Watch(const char* file, const char* parameters) {
    const char* texts[] = {"open", file, parameters, ""};
    VARIANT args[7];
    for (int i = 0; i < 4; ++i) VariantFromString(&args[6 - i], texts[i]);
    VariantFromLong(&args[2], 1);
    VariantFromLong(&args[1], 0);
    VariantFromLong(&args[0], 2);
    DISPPARAMS params{args, nullptr, 7, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(VYRCCOwnMethodsInvoke(vyrcc, VYRCC_SHELLEXECUTE, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
              S_OK);
    VariantClear(&result);
    for (VARIANT& v : args) VariantClear(&v);
  }
  // Runs the page's event functions as their calls arrive, until `count` were seen.
  std::u16string SeenAfter(int count) {
    for (;;) {
      const std::u16string seen = document.Run(u"seen.length + '|' + seen.join(',')");
      if (std::stoi(std::string(seen.begin(), seen.begin() + seen.find(u'|'))) >= count) return seen;
      MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, 0);
      DrainPendingMessages(nullptr);
    }
  }
  PageDocument document;
  CVYRDispatchEx* vyrcc = nullptr;
};

TEST_F(ShellWatch, StartAndEndWithExitCodeUnlessCancelled) {
  // A rooted path as Linux writes it names its place on drive C:.
  Watch("/bin/true", "");
  EXPECT_EQ(SeenAfter(1), u"1|start:C:\\bin\\true::2");
  Watch("/bin/sh", "-c \"exit 5\"");
  EXPECT_EQ(SeenAfter(3), u"3|start:C:\\bin\\true::2,start:C:\\bin\\sh:-c \"exit 5\":2,end:0:C:\\bin\\sh:5");
}

}  // namespace
