// The wiring tests' scratch folder (the shared one, named for them) and whole-file reads and
// writes.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/run_tool.h"

namespace vyr::testing {

struct Scratch : ScratchDir {
  Scratch() : ScratchDir("wiring") {}
  const std::string& Path() const { return path; }
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace vyr::testing
