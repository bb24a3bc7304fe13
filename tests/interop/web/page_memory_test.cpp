// Memory that a web page held, in a small application run by the real container executable,
// headless: a window of the application goes through three pages of a web server of the
// test's own on loopback that each hold some 200 MB in script, each followed by a small page. The
// test reads the container's resident memory from /proc while each small page waits for the
// server: once a large page has gone, the container is back near where it was before the
// first one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/interop/web/page_findings.h"
#include "tests/interop/web/recording_http_server.h"
#include "tests/services/net/load_clients.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYR_CHECKING_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VYR_CHECKING_ALLOCATOR 1
#endif

namespace {

using vyr::testing::ReadFile;
using vyr::web_test::Answer;
using vyr::web_test::RecordingHttpServer;

// What a page may leave behind once it went, against the 200 MB and more it held: the allocator's own
// bookkeeping and the small page on show. The checking build keeps a shadow of what it handed
// out and is allowed more.
#ifdef VYR_CHECKING_ALLOCATOR
constexpr int64_t kAllowedGrowthKiB = 128 * 1024;
#else
constexpr int64_t kAllowedGrowthKiB = 48 * 1024;
#endif

int64_t ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

TEST(PageMemory, APageThatWentGivesBackWhatItHeld) {
  RecordingHttpServer web;
  std::atomic<int> measured{-1};
  for (int i = 0; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    // The small page tells the server it is on show and waits there until the test has read
    // the memory, then the next large page follows.
    const std::string next = i < 3 ? "location.href = '/large?" + std::to_string(i + 1) + "';" : "";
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
  for (int i = 0; i <= 3; ++i) {
    SCOPED_TRACE("after large page " + std::to_string(i));
    const bool shown =
        vyr::services::net_test::WaitUntil([&] { return web.Count("/shown?" + std::to_string(i)) > 0; }, 60000);
    ASSERT_TRUE(shown) << ReadFile(dir.File("run.log"));
    const int64_t resident = ResidentKiB(vyr::testing::ContainerPid(p.pid));
    ASSERT_GT(resident, 0);
    if (baseline < 0) baseline = resident;
    EXPECT_LE(resident, baseline + kAllowedGrowthKiB) << "baseline " << baseline << " KiB";
    std::printf("resident after large page %d: %lld KiB (baseline %lld KiB)\n", i, static_cast<long long>(resident),
                static_cast<long long>(baseline));
    measured = i;
  }
  EXPECT_EQ(web.Count("/large?3"), 1u);
  vyr::web_test::StopContainer(p);
}

}  // namespace
