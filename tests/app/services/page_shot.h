// A page's own paint read back as pixels: an application whose loader page takes a screenshot
// of its view (drawn at its own scale) through the container's object, run by the real
// container headless.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/app/services/application.h"

namespace vyr::testing {

// A screenshot: a BMP of bottom-up rows of 32-bit blue, green, red, alpha.
class Shot {
 public:
  explicit Shot(std::string bmp) : bmp_(std::move(bmp)) {
    if (bmp_.size() < 54) return;
    std::memcpy(&width_, bmp_.data() + 18, 4);
    std::memcpy(&height_, bmp_.data() + 22, 4);
  }
  bool Whole() const {
    return width_ >= 400 && height_ >= 400 && bmp_.size() >= 54u + size_t{4} * static_cast<size_t>(width_) * height_;
  }
  int Width() const { return width_; }
  std::array<int, 3> At(int x, int y) const {
    const size_t pixel = static_cast<size_t>(height_ - 1 - y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
    const auto* b = reinterpret_cast<const uint8_t*>(bmp_.data() + 54 + pixel * 4);
    return {b[2], b[1], b[0]};
  }

 private:
  std::string bmp_;
  int32_t width_ = 0, height_ = 0;
};

inline ::testing::AssertionResult Near(const Shot& shot, int x, int y, std::array<int, 3> want, int margin = 12) {
  const std::array<int, 3> got = shot.At(x, y);
  for (int i = 0; i < 3; ++i) {
    if (std::abs(got[i] - want[i]) > margin) {
      return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is " << got[0] << "," << got[1] << ","
                                           << got[2] << ", not " << want[0] << "," << want[1] << "," << want[2];
    }
  }
  return ::testing::AssertionSuccess();
}

// Runs an application whose page has `head` and `body`, whose onload runs `script` and then
// takes a screenshot `height` pixels high and as wide as the view (drawn at its own scale);
// `log` gets the run's log.
inline Shot ShowPage(const vyr::testing::Scratch& dir, const std::string& head, const std::string& body,
                     const std::string& script, int height, std::string* log = nullptr) {
  vyr::testing::WriteFile(dir.File("Loader.def"),
                          "application\r\n\tname: Style Test\r\n\tversion: 1.0.0.1\r\n\tid: 0x55\r\n");
  vyr::testing::WriteFile(dir.File("Loader.html"),
                          "<html><head><title>Styles</title>" + head + "</head><body onload=\"ready()\">" + body +
                              "<script>\nfunction ready() {\n" + script +
                              "\n  VYRCC.VYRGetContainer()[1].TakeScreenshot(" + ScriptPath(dir.File("shot.bmp")) +
                              ", document.body.clientWidth, " + std::to_string(height) +
                              ");\n  VYRCC.VYRCCExit(0);\n}\n</script></body></html>");
  vyr::testing::Finished run = vyr::testing::RunApplication(dir);
  EXPECT_EQ(run.code, 0) << run.err << run.log;
  if (log != nullptr) *log = run.log;
  return Shot(ReadFile(dir.File("shot.bmp")));
}

}  // namespace vyr::testing
