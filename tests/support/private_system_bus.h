// A system message bus of the test's own: a dbus-daemon with a private configuration and socket
// in a fresh temporary folder, made the process's system bus (DBUS_SYSTEM_BUS_ADDRESS) for the
// test's lifetime, and a helper that serves daemon objects on it from a thread of its own.
// Tests link PkgConfig::SYSTEMD.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

extern char** environ;

namespace vyr::test {

class PrivateSystemBus {
 public:
  PrivateSystemBus() {
    char pattern[] = "/tmp/vyrcc-bus-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    std::ofstream(folder_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path="
        << folder_ << "/socket</listen><auth>EXTERNAL</auth>"
        << "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    // The daemon's complaint that it may not raise its file limit is noise here.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string config = "--config-file=" + folder_ + "/bus.conf";
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config.c_str()),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
    const int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      close(out[0]);
      return;
    }
    // The daemon prints its address once it listens.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 1000) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    if (line.find('\n') == std::string::npos) return;
    address_ = line.substr(0, line.find('\n'));
    if (const char* saved = getenv("DBUS_SYSTEM_BUS_ADDRESS")) saved_ = saved, hadSaved_ = true;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateSystemBus() {
    if (hadSaved_) {
      setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_.c_str(), 1);
    } else {
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  bool Ok() const { return !address_.empty(); }
  const std::string& Address() const { return address_; }

 private:
  std::string folder_, address_, saved_;
  bool hadSaved_ = false;
  pid_t pid_ = -1;
};

// Makes the system bus an address where nothing listens, for the answers of a machine without
// the daemons; the previous address comes back afterwards.
class NoSystemBus {
 public:
  NoSystemBus() {
    char pattern[] = "/tmp/vyrcc-nobus-XXXXXX";
    if (mkdtemp(pattern) != nullptr) folder_ = pattern;
    if (const char* saved = getenv("DBUS_SYSTEM_BUS_ADDRESS")) saved_ = saved, hadSaved_ = true;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + folder_ + "/none").c_str(), 1);
  }
  ~NoSystemBus() {
    if (hadSaved_) {
      setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_.c_str(), 1);
    } else {
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

 private:
  std::string folder_, saved_;
  bool hadSaved_ = false;
};

// One connection to the private bus that owns `name` and serves what `install` adds (vtables)
// from its own thread until destruction. Handlers run on that thread.
class BusServer {
 public:
  BusServer(const PrivateSystemBus& bus, const char* name, const std::function<bool(sd_bus*)>& install) {
    if (sd_bus_new(&bus_) < 0) return;
    if (sd_bus_set_address(bus_, bus.Address().c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0 || !install(bus_) || sd_bus_request_name(bus_, name, 0) < 0) {
      return;
    }
    ready_ = true;
    thread_ = std::thread([this] {
      while (!stop_) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(bus_, 50'000);
      }
    });
  }
  ~BusServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  }
  BusServer(const BusServer&) = delete;
  BusServer& operator=(const BusServer&) = delete;

  bool Ok() const { return ready_; }

 private:
  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vyr::test
