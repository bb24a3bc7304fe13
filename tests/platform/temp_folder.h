// A temporary folder for one test that stands in for drive C:, removed with everything in it
// when the test ends. The current directory is put back as well.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/kernel.h"
#include "platform/path.h"

class TempDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vyrcc-platform-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    savedRoot_ = platform::DriveRoot('C');
    savedCwd_ = platform::CurrentDirectory();
    platform::SetDriveRoot('C', root_);
    ASSERT_TRUE(platform::SetCurrentDirectoryPath("C:\\"));
    handlesAtStart_ = platform::LiveHandleCount();
  }
  void TearDown() override {
    EXPECT_EQ(platform::LiveHandleCount(), handlesAtStart_) << "a handle leaked";
    platform::SetDriveRoot('C', savedRoot_);
    platform::SetCurrentDirectoryPath(savedCwd_);
    nftw(root_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  // Linux path of a name below the root ("Data/File.txt").
  std::string Linux(const std::string& relative) const { return root_ + "/" + relative; }
  void Write(const std::string& relative, const std::string& content) const {
    std::ofstream(Linux(relative), std::ios::binary) << content;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(Linux(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& relative) const { return access(Linux(relative).c_str(), F_OK) == 0; }
  void MakeDir(const std::string& relative) const { mkdir(Linux(relative).c_str(), 0755); }

  std::string root_;
  std::string savedRoot_;
  std::string savedCwd_;
  size_t handlesAtStart_ = 0;
};
