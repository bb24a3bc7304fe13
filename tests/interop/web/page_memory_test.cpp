// Memory that a web page held, in a small application run by the real container executable,
// headless: a window of the application goes through three pages of a web server of the test's
// own on loopback that each hold some 200 MB in script, each followed by a small page. The test
// reads the container's resident memory from /proc while each small page waits for the server:
// once a large page has gone, the container is back near where it was before the first one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/interop/web/page_findings.h"
#include "tests/interop/web/recording_http_server.h"
#include "tests/services/net/load_clients.h"
#include "tests/support/resident_memory.h"

namespace {

using vyr::testing::ReadFile;
using vyr::web_test::Answer;
using vyr::web_test::RecordingHttpServer;

TEST(PageMemory, APageThatWentGivesBackWhatItHeld) {
  constexpr int kLarge = 3;
  RecordingHttpServer web;
  std::atomic<int> measured{-1};
  for (int i = 0; i <= kLarge; ++i) {
    const std::string n = std::to_string(i);
    // The small page tells the server it is on show and waits there until the test has read
    // the memory, then the next large page follows.
    const std::string next = i < kLarge ? "location.href = '/large?" + std::to_string(i + 1) + "';" : "";
    web.Respond("/small?" + n, Answer("200 OK", "Content-Type: text/html\r\n",
                                      "<html><body><script>var x = new XMLHttpRequest(); x.open('GET', '/shown?" + n +
                                          "', false); x.send();" + next + "</script></body></html>"));
    web.RespondWhen("/shown?" + n, Answer("200 OK", "", "go on"), [&measured, i] { return measured.load() >= i; });
    // 3,200 strings of 64 Ki characters each, all different (200 MB, more in the engine's
    // text): blocks of a size the allocators keep among their own rather than map one by one.
    web.Respond("/large?" + n, Answer("200 OK", "Content-Type: text/html\r\n",
                                      "<html><body><script>var s = 'x'; while (s.length < 65536) s += s;"
                                      " var held = []; for (var i = 0; i < 3200; i++) held.push(s + i);"
                                      " location.href = '/small?" + n + "';</script></body></html>"));
  }
  vyr::testing::Scratch dir;
  vyr::web_test::WriteOpener(dir, web.Base() + "/small?0");
  // Freed blocks leave the checking allocator at once instead of waiting in its quarantine.
  vyr::test::Process p = vyr::testing::StartApplication(dir, {"ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0"});
  int64_t baseline = -1;
  for (int i = 0; i <= kLarge; ++i) {
    SCOPED_TRACE("after large page " + std::to_string(i));
    const bool shown =
        vyr::services::net_test::WaitUntil([&] { return web.Count("/shown?" + std::to_string(i)) > 0; }, 60000);
    ASSERT_TRUE(shown) << ReadFile(dir.File("run.log"));
    const int64_t resident = vyr::test::ResidentKiB(vyr::testing::ContainerPid(p.pid));
    ASSERT_GT(resident, 0);
    if (baseline < 0) baseline = resident;
    EXPECT_LE(resident, baseline + vyr::test::kAllowedGrowthKiB) << "baseline " << baseline << " KiB";
    std::printf("resident after large page %d: %lld KiB (baseline %lld KiB)\n", i, static_cast<long long>(resident),
                static_cast<long long>(baseline));
    measured = i;
  }
  EXPECT_EQ(web.Count("/large?" + std::to_string(kLarge)), 1u);
  vyr::web_test::StopContainer(p);
}

}  // namespace
