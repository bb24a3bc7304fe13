// Requests per second of the container's local HTTP server against Python's http.server serving
// the same file from the same folder, with 1 and 16 clients at once. Every request is a fresh
// connection (both servers close after one answer), read to its end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/page_preparation.h"
#include "package/paths.h"
#include "package/vfs.h"
#include "services/net/local_http_server.h"
#include "bench/services/loopback_client.h"

// Times whole loopback exchanges against two servers that share one folder. The first benchmark
// thread to call Shared() builds the fixture: it writes the style sheet, starts the in-process
// server, then spawns Python and waits for its port. Each benchmark passes its port and ready-made
// request to Run, which repeats Fetch and reports bytes and requests per second. The fixture lives
// until process exit, where its destructor stops both servers before deleting the folder.
extern char** environ;

namespace {

using vyr::bench::Connect;
using vyr::bench::Fetch;
using vyr::bench::FreePort;

// The application folder with one 16 KB style sheet, the local server over it, and Python's
// server over the same folder.
struct Servers {
  Servers() {
    root = std::filesystem::temp_directory_path() / ("vyr_bench_local_http_" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    // The line is 48 bytes long, so the loop stops after 342 of them, at 16416 bytes.
    std::string css;
    while (css.size() < 16384) css += "body { margin: 0; padding: 0; color: #123456; }\n";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // either server starts.
    std::ofstream(root / "style.css", std::ios::binary) << css;
    const std::string win = vyr::package::FromHostPath(root.string());
    vyr::package::VYRDefineProtocol(win, "loader", true);
    vyr::host::HostAddApplicationRoot(win);
    StartLocalHTTPServer();
    localPort = LocalHTTPServerPort();
    const std::string address = LocalHTTPServerLoaderAddress();
    localRequest = "GET " + address.substr(address.find('/', 7)) + "/style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    pythonPort = FreePort();
    const std::string port = std::to_string(pythonPort);
    const std::string dir = root.string();
    // argv holds bare pointers into port and dir, so both strings must outlive the spawn call.
    std::vector<const char*> argv{"/usr/bin/python3", "-m", "http.server", port.c_str(), "--bind", "127.0.0.1",
                                  "--directory", dir.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&python, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0) python = -1;
    posix_spawn_file_actions_destroy(&actions);
    pythonRequest = "GET /style.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // Python takes a moment to listen.
    for (int i = 0; i < 500 && python > 0; ++i) {
      // Up to 500 tries with 10 ms pauses give Python about five seconds.
      int fd = Connect(pythonPort);
      if (fd >= 0) {
        close(fd);
        break;
      }
      usleep(10000);
    }
  }
  ~Servers() {
    StopLocalHTTPServer();
    // A failed spawn leaves -1 here, and kill(-1) would signal every process it may reach.
    if (python > 0) {
      kill(python, SIGTERM);
      int status = 0;
      waitpid(python, &status, 0);
    }
    std::filesystem::remove_all(root);
  }
  std::filesystem::path root;
  int localPort = 0;
  std::string localRequest;
  pid_t python = -1;
  int pythonPort = 0;
  std::string pythonRequest;
};

Servers& Shared() {
  // Initialisation of a local static is thread-safe: with 16 threads, one constructs and the rest
  // wait.
  static Servers servers;
  return servers;
}

void Run(benchmark::State& state, int port, const std::string& request) {
  size_t bytes = 0;
  for (auto _ : state) {
    // The count includes the response headers; 0 means failure.
    const size_t n = Fetch(port, request);
    if (n == 0) {
      state.SkipWithError("request failed");
      break;
    }
    bytes += n;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["requests"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LocalHTTPServer(benchmark::State& state) {
  Servers& s = Shared();
  Run(state, s.localPort, s.localRequest);
}
void BM_PythonHTTPServer(benchmark::State& state) {
  Servers& s = Shared();
  if (s.python <= 0) {
    state.SkipWithError("python3 not available");
    return;
  }
  Run(state, s.pythonPort, s.pythonRequest);
}

// Wall time is used because waiting for a server costs the client threads no CPU time.
BENCHMARK(BM_LocalHTTPServer)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_PythonHTTPServer)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
