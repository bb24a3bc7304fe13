// The URL cache's rules for what it keeps and the times it reports, over a private folder:
// the expiry from max-age or Expires, what no-store and credentials forbid, the lock that keeps
// a handed-out file as it was, and URLs whose names would collide.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "script_test_util.h"
#include "services/net/url_cache.h"

namespace {

using namespace vyr::services::net;
using vyr::package::script_test::TempDir;

class UrlCache : public ::testing::Test {
 protected:
  void SetUp() override { SetUrlCacheFolder(dir.host() + "/urls"); }
  void TearDown() override { SetUrlCacheFolder(""); }
  TempDir dir;
};

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr int64_t kNow = 1700000000;  // 2023-11-14 22:13:20 UTC

TEST_F(UrlCache, WhatIsKeptAndWhenItExpires) {
  struct Case {
    std::vector<std::string> head;
    bool credentials;
    bool kept;
    int64_t expires;
  } cases[] = {
      {{"HTTP/1.1 200 OK", "Cache-Control: max-age=60"}, false, true, kNow + 60},
      // max-age wins over Expires.
      {{"HTTP/1.1 200 OK", "Expires: Thu, 01 Dec 1994 16:00:00 GMT", "Cache-Control: public, max-age=10"}, false, true,
       kNow + 10},
      {{"HTTP/1.1 200 OK", "Expires: Thu, 01 Dec 1994 16:00:00 GMT"}, false, true, 786297600},
      // An Expires that cannot be read counts as already expired.
      {{"HTTP/1.1 200 OK", "Expires: 0"}, false, true, 1},
      {{"HTTP/1.1 200 OK"}, false, true, 0},
      {{"HTTP/1.1 200 OK", "Cache-Control: no-store"}, false, false, 0},
      {{"HTTP/1.1 200 OK", "cache-control: private, NO-STORE"}, false, false, 0},
      {{"HTTP/1.1 200 OK"}, true, false, 0},
      {{"HTTP/1.1 200 OK", "Cache-Control: public"}, true, true, 0},
      {{"HTTP/1.1 404 Not Found"}, false, false, 0},
      {{"HTTP/1.1 206 Partial Content"}, false, false, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string url = "http://127.0.0.1/item" + std::to_string(n++);
    EXPECT_EQ(UrlCacheStore(url, c.head, "body", c.credentials, kNow), c.kept) << url;
    UrlCacheEntry entry;
    ASSERT_EQ(UrlCacheLookup(url, &entry), c.kept) << url;
    if (!c.kept) continue;
    EXPECT_EQ(entry.expires, c.expires) << url;
    EXPECT_EQ(entry.lastSync, kNow);
    EXPECT_EQ(entry.size, 4u);
    EXPECT_EQ(Contents(entry.localFile), "body");
    EXPECT_EQ(entry.header.rfind(c.head[0] + "\r\n", 0), 0u);
    EXPECT_TRUE(entry.header.ends_with("\r\n\r\n"));
  }
}

TEST_F(UrlCache, ALockedEntryKeepsItsFileUntilUnlocked) {
  const std::string url = "http://127.0.0.1/locked";
  const std::vector<std::string> head = {"HTTP/1.1 200 OK", "Last-Modified: Tue, 15 Nov 1994 08:12:31 GMT"};
  ASSERT_TRUE(UrlCacheStore(url, head, "first", false, kNow));
  UrlCacheEntry entry;
  ASSERT_TRUE(UrlCacheLock(url, &entry));
  EXPECT_EQ(entry.lastModified, 784887151);
  EXPECT_TRUE(UrlCacheLock(url, &entry));  // locks count
  EXPECT_FALSE(UrlCacheStore(url, head, "second", false, kNow + 1));
  EXPECT_TRUE(UrlCacheUnlock(url));
  EXPECT_FALSE(UrlCacheStore(url, head, "second", false, kNow + 1));
  EXPECT_EQ(Contents(entry.localFile), "first");
  EXPECT_TRUE(UrlCacheUnlock(url));
  EXPECT_FALSE(UrlCacheUnlock(url));
  EXPECT_TRUE(UrlCacheStore(url, head, "second", false, kNow + 1));
  EXPECT_EQ(Contents(entry.localFile), "second");
  EXPECT_FALSE(UrlCacheLock("http://127.0.0.1/never", &entry));
}

TEST_F(UrlCache, AnEntryAnswersOnlyForItsOwnUrl) {
  ASSERT_TRUE(UrlCacheStore("http://127.0.0.1/a", {"HTTP/1.1 200 OK"}, "a", false, kNow));
  // The entry text names its URL; a different URL never reads it, even from the same file.
  std::ofstream(dir.host() + "/urls/probe.entry") << "x";
  UrlCacheEntry entry;
  EXPECT_FALSE(UrlCacheLookup("http://127.0.0.1/b", &entry));
  EXPECT_TRUE(UrlCacheLookup("http://127.0.0.1/a", &entry));
  EXPECT_EQ(entry.url, "http://127.0.0.1/a");
}

}  // namespace
