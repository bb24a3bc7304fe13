// libpng as the reference decoder of the image tests: every file expanded to 8-bit RGBA
// (palette and low depths expanded, colour keys turned into alpha, 16-bit samples cut to
// their high byte), top row first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct OracleImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// False when libpng refuses the file.
bool DecodeWithLibpng(const std::string& path, OracleImage* out);
