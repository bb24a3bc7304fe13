// Any bytes as a run of calls a page makes on a canvas's 2D context, its gradients and the
// canvas itself, with arguments of every kind a page may pass (numbers that are no finite ones,
// negative and enormous sizes, objects of the wrong kind): the context must refuse or ignore
// each as the standard says and never crash, read out of bounds or leak; the page is then
// painted with the canvas in it. The bytes choose from fixed tables, so every run is a program
// without loops: a member (one byte), then each argument (one byte each).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/html/document/dom.h"

namespace {

// The members, each with how many arguments a call passes ("=" sets a property instead).
struct Member {
  const char* name;
  int arguments;  // -1: a property set
};
constexpr Member kMembers[] = {
    {"ctx.fillStyle", -1}, {"ctx.strokeStyle", -1}, {"ctx.lineWidth", -1}, {"ctx.lineCap", -1},
    {"ctx.lineJoin", -1}, {"ctx.miterLimit", -1}, {"ctx.globalAlpha", -1}, {"ctx.globalCompositeOperation", -1},
    {"ctx.font", -1}, {"ctx.textAlign", -1}, {"ctx.textBaseline", -1}, {"c.width", -1}, {"c.height", -1},
    {"ctx.save", 0}, {"ctx.restore", 0}, {"ctx.scale", 2}, {"ctx.rotate", 1}, {"ctx.translate", 2},
    {"ctx.transform", 6}, {"ctx.setTransform", 6}, {"g = ctx.createLinearGradient", 4},
    {"g = ctx.createRadialGradient", 6}, {"g.addColorStop", 2}, {"ctx.clearRect", 4}, {"ctx.fillRect", 4},
    {"ctx.strokeRect", 4}, {"ctx.beginPath", 0}, {"ctx.closePath", 0}, {"ctx.moveTo", 2}, {"ctx.lineTo", 2},
    {"ctx.quadraticCurveTo", 4}, {"ctx.bezierCurveTo", 6}, {"ctx.arcTo", 5}, {"ctx.rect", 4}, {"ctx.arc", 6},
    {"ctx.fill", 1}, {"ctx.stroke", 0}, {"ctx.clip", 1}, {"ctx.isPointInPath", 3}, {"ctx.fillText", 4},
    {"ctx.strokeText", 3}, {"ctx.measureText", 1}, {"ctx.drawImage", 3}, {"ctx.drawImage", 5},
    {"ctx.drawImage", 9}, {"d = ctx.createImageData", 2}, {"d = ctx.getImageData", 4}, {"ctx.putImageData", 3},
    {"ctx.putImageData", 7}, {"ctx.setLineDash", 1}, {"ctx.getLineDash", 0}, {"c.toDataURL", 1},
    {"ctx = c.getContext", 1}, {"other.getContext('2d').drawImage", 3},
};

constexpr const char* kValues[] = {
    "NaN", "Infinity", "-Infinity", "-1", "0", "0.5", "1", "10", "50", "-50", "1e9", "-1e9", "1e-9", "3.14159",
    "'red'", "'rgba(0, 0, 255, 0.5)'", "'evenodd'", "'bogus'", "''", "null", "undefined", "{}", "[]", "[1, 2, 3]",
    "[NaN]", "ctx", "g", "d", "img", "c", "other", "'2d'", "'bold 12px serif'", "'round'", "'copy'", "'xor'",
    "'center'", "'middle'", "'hello'", "{width: 2, height: 2, data: [1, 2]}", "{width: 1e9, height: 1, data: []}",
    "true",
};

}  // namespace

extern "C" const char* __lsan_default_suppressions() {
  // The font and drawing libraries keep process-wide caches that live until exit.
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libgumbo.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  std::string program =
      "var c = document.getElementById('c'), other = document.getElementById('other');\n"
      "var img = document.getElementById('img'), ctx = c.getContext('2d');\n"
      "var g = ctx.createLinearGradient(0, 0, 10, 10), d = ctx.createImageData(2, 2);\n";
  size_t at = 0;
  while (at < size) {
    const Member& member = kMembers[data[at++] % (sizeof kMembers / sizeof kMembers[0])];
    const int count = member.arguments < 0 ? 1 : member.arguments;
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
      arguments.push_back(at < size ? kValues[data[at++] % (sizeof kValues / sizeof kValues[0])] : "0");
    }
    std::string call = member.name;
    if (member.arguments < 0) {
      call += " = " + arguments[0];
    } else {
      call += "(";
      for (size_t i = 0; i < arguments.size(); ++i) call += (i ? ", " : "") + arguments[i];
      call += ")";
    }
    program += "try { " + call + "; } catch (e) {}\n";
  }
  auto doc = platform::html::Document::Parse(
      "<html><body><canvas id=\"c\" width=\"40\" height=\"30\"></canvas><canvas id=\"other\"></canvas>"
      "<img id=\"img\" src=\"p.png\"><script>\n" + program + "</script></body></html>",
      "vyr:/fuzz.html");
  // The picture is the run's bytes themselves: a picture that is none, or a broken one.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  doc->SetFetcher([&bytes](const std::string&, std::string* out) {
    *out = bytes;
    return true;
  });
  doc->SetViewSize(64, 48);
  doc->RunScripts();
  std::vector<uint32_t> pixels(64 * 48);
  doc->Render(pixels.data(), 64, 48, 64 * 4);
  return 0;
}
