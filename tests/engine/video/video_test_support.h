// Test helpers: a real tool run with an argv (never a shell), a scratch folder, synthetic
// moving pictures, and IVF files (the plain VP8 container that ffmpeg reads and writes).
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/video/i420_video_frame.h"

extern char** environ;

namespace engine::test {

struct ToolResult {
  int status = -1;
  std::string out;
};

inline ToolResult RunTool(const std::vector<std::string>& args) {
  ToolResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return r;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

struct ScratchDir {
  ScratchDir() {
    char pattern[] = "/tmp/vyrcc-video-XXXXXX";
    path = mkdtemp(pattern) ? pattern : "/tmp";
  }
  ~ScratchDir() { RunTool({"/bin/rm", "-rf", path}); }
  std::string File(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// A picture with smooth gradients that move with the frame number, so consecutive frames
// differ the way camera pictures do.
inline void MakeMovingFrame(I420VideoFrame& frame, int width, int height, int index) {
  const int half = (width + 1) / 2;
  frame.CreateEmptyFrame(width, height, width, half, half);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      frame.Buffer(kYPlane)[y * width + x] = static_cast<uint8_t>((x + 2 * y + 3 * index) & 0xFF);
  for (int y = 0; y < (height + 1) / 2; ++y)
    for (int x = 0; x < half; ++x) {
      frame.Buffer(kUPlane)[y * half + x] = static_cast<uint8_t>(64 + ((x + index) & 0x3F));
      frame.Buffer(kVPlane)[y * half + x] = static_cast<uint8_t>(128 + ((y + index) & 0x3F));
    }
  frame.set_timestamp(static_cast<uint32_t>(index * 3000));
}

inline std::vector<uint8_t> Packed(const I420VideoFrame& frame) {
  std::vector<uint8_t> out(static_cast<size_t>(CalcBufferSize(kI420, frame.width(), frame.height())));
  ExtractBuffer(frame, static_cast<int>(out.size()), out.data());
  return out;
}

inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sse = 0;
  for (size_t i = 0; i < a.size(); ++i) sse += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (sse == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.size() / sse);
}

inline void PutLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint64_t GetLe(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline std::vector<uint8_t> IvfFile(int width, int height, int rate,
                                    const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> out = {'D', 'K', 'I', 'F'};
  PutLe(out, 0, 2);
  PutLe(out, 32, 2);
  out.insert(out.end(), {'V', 'P', '8', '0'});
  PutLe(out, static_cast<uint64_t>(width), 2);
  PutLe(out, static_cast<uint64_t>(height), 2);
  PutLe(out, static_cast<uint64_t>(rate), 4);
  PutLe(out, 1, 4);
  PutLe(out, frames.size(), 4);
  PutLe(out, 0, 4);
  for (size_t i = 0; i < frames.size(); ++i) {
    PutLe(out, frames[i].size(), 4);
    PutLe(out, i, 8);
    out.insert(out.end(), frames[i].begin(), frames[i].end());
  }
  return out;
}

inline std::vector<std::vector<uint8_t>> IvfFrames(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> frames;
  if (file.size() < 32) return frames;
  size_t pos = GetLe(&file[6], 2);
  while (pos + 12 <= file.size()) {
    const size_t size = GetLe(&file[pos], 4);
    pos += 12;
    if (size > file.size() - pos) break;
    frames.emplace_back(file.begin() + static_cast<long>(pos), file.begin() + static_cast<long>(pos + size));
    pos += size;
  }
  return frames;
}

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

}  // namespace engine::test
