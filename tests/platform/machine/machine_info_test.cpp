// Machine facts: language ids from locale names, the boot time from a /proc of our own, and
// the processor, memory and account queries against what the system itself says.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/machine/machine_info.h"

namespace {

TEST(LanguageIdFromLocale, LanguageAndCountryGiveTheId) {
  const struct {
    const char* locale;
    // A language id keeps the primary language in its low 10 bits and the sublanguage above them:
    // 0x0C07 is primary 0x07 with sublanguage 3. An encoding or "@" suffix leaves the id
    // unchanged, and a name with no known language gives 0.
    LANGID id;
  } cases[] = {
      {"en_US.UTF-8", 0x0409}, {"en_GB.UTF-8", 0x0809}, {"en", 0x0409},          {"pt_BR.UTF-8", 0x0416},
      {"pt_PT", 0x0816},       {"de_DE@euro", 0x0407},  {"de_AT.ISO-8859-1", 0x0C07}, {"fr_CA", 0x0C0C},
      {"C", 0},                {"POSIX", 0},            {"", 0},               {"xx_YY", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::machine::LanguageIdFromLocale(c.locale), c.id) << c.locale;
  EXPECT_EQ(PRIMARYLANGID(0x0416), 0x16);
  EXPECT_EQ(SUBLANGID(0x0416), 1);
}

TEST(DefaultLanguage, UserVariablesComeBeforeLangAndUnknownIsEnglish) {
  const char* saved[3] = {std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")};
  // Copied as strings because the pointers from getenv may stop being valid once setenv or
  // unsetenv runs. After this, `saved` only tells an unset variable from an empty one.
  const std::string keep[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
  // LC_ALL ranks above LC_MESSAGES in the usual locale order, so a value from the caller's
  // environment could hide the one set next.
  unsetenv("LC_ALL");
  setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
  setenv("LANG", "pt_BR.UTF-8", 1);
  EXPECT_EQ(GetUserDefaultLangID(), 0x0407);
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0416);
  setenv("LANG", "C.UTF-8", 1);
  // "C.UTF-8" names no language, so the query falls back to US English rather than returning 0.
  EXPECT_EQ(GetSystemDefaultLangID(), 0x0409);
  const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) setenv(names[i], keep[i].c_str(), 1);
    else unsetenv(names[i]);
  }
}

TEST(SystemBootTime, ReadFromTheKernelsBootSeconds) {
  char tmpl[] = "/tmp/vyrprocXXXXXX";
  const std::string root = mkdtemp(tmpl);
  // The temporary stream closes at the end of this statement, so the text is on disk before it is
  // read.
  std::ofstream(root + "/stat") << "cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n";
  platform::machine::SetProcRoot(root);
  FILETIME time{};
  ASSERT_TRUE(platform::machine::SystemBootTime(&time));
  const uint64_t value = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // FILETIME counts 100-nanosecond steps from 1601: 11644473600 seconds lead up to 1970, and each
  // second holds 10000000 steps.
  EXPECT_EQ(value, (1700000000ull + 11644473600ull) * 10000000ull);
  // Reopening truncates the file, so the btime line is gone and the query has to fail.
  std::ofstream(root + "/stat") << "cpu  1 2 3\n";
  EXPECT_FALSE(platform::machine::SystemBootTime(&time));
  // The root is shared by the whole process, so it is reset before the real boot time is read
  // below.
  platform::machine::SetProcRoot("");
  std::filesystem::remove_all(root);
  // The real one is in the past.
  ASSERT_TRUE(platform::machine::SystemBootTime(&time));
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  EXPECT_LT(CompareFileTime(&time, &now), 0);
}

TEST(MachineQueries, AgreeWithTheSystem) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwNumberOfProcessors, static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN)));
#if defined(__x86_64__)
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
#endif
  MEMORYSTATUS memory{};
  GlobalMemoryStatus(&memory);
  EXPECT_EQ(memory.dwTotalPhys, static_cast<SIZE_T>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
  std::string account, domain;
  ASSERT_TRUE(platform::machine::ProcessOwnerAccount(&account, &domain));
  EXPECT_EQ(account, getpwuid(geteuid())->pw_name);
  EXPECT_FALSE(domain.empty());
}

}  // namespace
