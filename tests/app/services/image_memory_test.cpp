// Pictures cost a page memory for what they show, not for what their files claim, in the real
// container: eight PNG files of 4096 x 4096 pixels (about 50 kB each, each 64 MiB once
// decoded whole) shown at 100 x 100 raise the container's peak memory by less than one such
// picture decoded whole, against the same page with eight tiny pictures, and they are drawn (a
// screenshot of the page shows their colour where they are).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/app/services/application.h"
#include "tests/services/net/load_clients.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;

// A PNG of one colour, written by Python's own zlib, row by row.
bool MakePng(const std::string& path, int side) {
  const std::string script =
      "import struct, sys, zlib\n"
      "path, side = sys.argv[1], int(sys.argv[2])\n"
      "def chunk(kind, data):\n"
      "    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)\n"
      "c = zlib.compressobj(9)\n"
      "row = b'\\x00' + bytes([0x20, 0x80, 0xC0]) * side\n"
      "data = b''.join(c.compress(row) for _ in range(side)) + c.flush()\n"
      "head = struct.pack('>IIBBBBB', side, side, 8, 2, 0, 0, 0)\n"
      "open(path, 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', head) + chunk(b'IDAT', data) + chunk(b'IEND', b''))\n";
  return RunTool({"/usr/bin/python3", "-c", script, path, std::to_string(side)}).status == 0;
}

// The peak resident memory (VmHWM, kB) of the container that `launcher` (the time limit that
// runs it) started.
long PeakKb(pid_t launcher) {
  const pid_t child = vyr::testing::ContainerPid(launcher);
  if (child <= 0) return -1;
  std::ifstream status("/proc/" + std::to_string(child) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

struct Shown {
  long peakKb = -1;
  uint32_t pixel = 0;  // at the first picture, 0xRRGGBB
};

Shown ShowPictures(int side) {
  vyr::testing::Scratch dir;
  EXPECT_TRUE(MakePng(dir.File("picture.png"), side));
  std::string images;
  for (int i = 1; i <= 8; ++i) {
    fs::copy_file(dir.File("picture.png"), dir.File("p" + std::to_string(i) + ".png"));
    images += "<img src=\"p" + std::to_string(i) + ".png\" width=\"100\" height=\"100\">";
  }
  vyr::testing::WriteFile(dir.File("Loader.def"),
                          "application\r\n\tname: Picture Test\r\n\tversion: 1.0.0.1\r\n\tid: 0x53\r\n");
  vyr::testing::WriteFile(dir.File("Loader.html"),
                          "<html><head><title>Pictures</title></head>\n<body onload=\"ready()\" style=\"margin:0\">" +
                              images + "\n<script>\nvar SHOT = " + ScriptPath(dir.File("shot.bmp")) +
                              ", READY = " + ScriptPath(dir.File("ready.txt")) + ", GO = " + ScriptPath(dir.File("go.txt")) +
                              ";\n" + R"js(
function ready() {
  var shot = VYRCC.VYRGetContainer()[1].TakeScreenshot(SHOT, 800, 600);
  VYRCC.VYRWriteTextFile(READY, 'shot:' + shot, 0);
  function wait() { if (VYRCC.VYRReadTextFile(GO, 0)[0] == 0) VYRCC.VYRCCExit(0); else setTimeout(wait, 10); }
  wait();
}
</script></body></html>)js");
  // Decoding the large pictures takes half a minute alone under ThreadSanitizer, which checks
  // every byte the decoder writes, and nearly a minute beside the other test programs: the
  // limits only stop a run that hangs.
  vyr::test::Process p = vyr::testing::StartApplication(dir, {}, "", 300);
  Shown shown;
  EXPECT_TRUE(vyr::services::net_test::WaitUntil([&] { return ReadFile(dir.File("ready.txt")) == "shot:true"; }, 280000))
      << ReadFile(dir.File("run.log"));
  shown.peakKb = PeakKb(p.pid);
  vyr::testing::WriteFile(dir.File("go.txt"), "go");
  EXPECT_EQ(vyr::testing::FinishProcess(p), 0);
  // The screenshot's pixel 50,50 (bottom-up rows of 32-bit blue, green, red, alpha).
  const std::string bmp = ReadFile(dir.File("shot.bmp"));
  const size_t at = 54 + (static_cast<size_t>(600 - 1 - 50) * 800 + 50) * 4;
  if (bmp.size() >= at + 4) {
    const auto* b = reinterpret_cast<const uint8_t*>(bmp.data() + at);
    shown.pixel = (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | b[0];
  }
  return shown;
}

TEST(PictureMemory, PicturesCostWhatTheyShow) {
  const Shown tiny = ShowPictures(8);
  const Shown huge = ShowPictures(4096);
  EXPECT_EQ(tiny.pixel, 0x2080C0u);
  EXPECT_EQ(huge.pixel, 0x2080C0u);
  ASSERT_GT(tiny.peakKb, 0);
  ASSERT_GT(huge.peakKb, 0);
  // One of these pictures decoded whole takes 4096 * 4096 * 4 bytes.
  constexpr long kOneWholePictureKb = 4096L * 4096 * 4 / 1024;
  EXPECT_LT(huge.peakKb - tiny.peakKb, kOneWholePictureKb) << tiny.peakKb << " kB against " << huge.peakKb << " kB";
}

}  // namespace
