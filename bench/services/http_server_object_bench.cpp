// Requests per second of a page's "VYRHTTPServer" answering from its "OnRequest" handler, with
// 1 and 16 clients at once, against Python's http.server serving a file of the same size in the
// same run. Every request is a fresh connection read to its end; each answer of the page server
// takes a round trip to the page's thread, where the handler runs.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/waits.h"
#include "platform/html/script_engine.h"
#include "platform/user/user.h"
#include "script/deliver.h"
#include "script/namespace.h"
#include "script/script_container.h"
#include "services/net/http_server_object.h"
#include "bench/services/loopback_client.h"

// Each benchmark keeps its server in a function-local static, so one server is built on first use
// and then shared by every client thread and later run. Both constructors wait before handing the
// server over: PageServer for its page thread to report the script's outcome, PythonServer by
// polling its port. A port() of 0 means the server did not start, and the shared request loop
// turns that into a skipped benchmark.
extern char** environ;

namespace {

constexpr size_t kBodySize = 16384;

using vyr::bench::Connect;
using vyr::bench::Fetch;
using vyr::bench::FreePort;

// Offers each message to VYRHandleInvokeInterfaceMessage first; only what it declines reaches the
// default procedure.
LRESULT PageWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (VYRHandleInvokeInterfaceMessage(hwnd, msg, wParam, lParam)) return 0;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A page on a thread of its own that serves its "VYRHTTPServer" while the benchmark runs: the
// thread makes the page, starts the server and then runs the page's calls until told to stop.
class PageServer {
 public:
  // The wait ends on failure too, because ready_ means only that the start was attempted;
  // listening_ holds the outcome.
  PageServer() : port_(FreePort()) {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return ready_; });
  }
  // The page loop sees stop_ within about 10 ms even when no message arrives. The join must finish
  // before the members go, since Run uses them through this.
  ~PageServer() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return listening_ ? port_ : 0; }

 private:
  void Run() {
    VYRHTTPServerRegisterScriptClasses();
    WNDCLASSA wc{};
    wc.lpfnWndProc = PageWindowProc;
    wc.lpszClassName = "VYRBenchPage";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "VYRBenchPage", "page", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    auto engine = platform::html::ScriptEngine::Create();
    auto container = std::make_shared<VYRScriptContainer>();
    container->window = window;
    container->windowFlags = WB_ALLOWSVYR;
    container->engine = engine.get();
    VYRRegisterScriptContainer(container);
    RegisterScriptNamespace(container);
    // The repeated text is 48 characters long, so 342 appends give 16416, which substring cuts to
    // exactly 16384. Appending '' to StartListener's answer turns it into a string, the form the
    // check below expects.
    const std::u16string code = u"var body = ''; while (body.length < " + Number(kBodySize) +
                                u") body += 'body { margin: 0; padding: 0; color: #123456; }\\n';"
                                u"body = body.substring(0, " + Number(kBodySize) + u");"
                                u"var s = new VYRHTTPServer(" + Number(port_) + u");"
                                u"s.OnRequest = function (r) { return [0, body, 'Content-Type: text/css']; };"
                                u"s.StartListener() + ''";
    VARIANT result;
    VariantInit(&result);
    // The type is tested before bstrVal is read, as the union holds a string only for VT_BSTR.
    listening_ = engine->ExecScript(code.c_str(), u"JScript", &result) == S_OK && result.vt == VT_BSTR &&
                 std::u16string(result.bstrVal) == u"0";
    VariantClear(&result);
    {
      // Setting the flag under the lock keeps the constructor from missing the wake-up between
      // testing ready_ and going to sleep.
      std::lock_guard<std::mutex> guard(lock_);
      ready_ = true;
    }
    changed_.notify_all();
    // With no handles to wait on, this wakes for window input or after 10 ms, whichever is first,
    // then drains the queue on the thread that owns the page.
    while (!stop_) {
      MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, 0);
      DrainPendingMessages(nullptr);
    }
    // The listener is stopped while the engine can still run script. The container holds a plain
    // pointer to the engine, so it is unregistered and cleared before the engine is destroyed.
    engine->ExecScript(u"s.StopListener()", u"JScript", nullptr);
    VYRUnregisterScriptContainer(container);
    container->engine = nullptr;
    engine.reset();
    DestroyWindow(window);
  }
  static std::u16string Number(size_t n) {
    const std::string text = std::to_string(n);
    return std::u16string(text.begin(), text.end());
  }

  int port_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> listening_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::thread thread_;
};

// Python's server over a folder with a file of the same size.
class PythonServer {
 public:
  PythonServer() : port_(FreePort()) {
    root_ = std::filesystem::temp_directory_path() / ("vyr_bench_http_object_" + std::to_string(getpid()));
    std::filesystem::create_directories(root_);
    std::ofstream(root_ / "style.css", std::ios::binary) << std::string(kBodySize, 'x');
    const std::string port = std::to_string(port_);
    const std::string dir = root_.string();
    // The array borrows the characters of port and dir, so both strings must outlive the spawn
    // call.
    std::vector<const char*> argv{"/usr/bin/python3", "-m", "http.server", port.c_str(), "--bind", "127.0.0.1",
                                  "--directory", dir.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Tries up to 500 times, 10 ms apart, so about five seconds of waiting for the interpreter to
    // start listening.
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      int fd = Connect(port_);
      if (fd >= 0) {
        close(fd);
        break;
      }
      usleep(10000);
    }
  }
  ~PythonServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // Reaps the child, so it has exited before its folder is removed.
      waitpid(pid_, &status, 0);
    }
    std::filesystem::remove_all(root_);
  }
  int port() const { return pid_ > 0 ? port_ : 0; }

 private:
  std::filesystem::path root_;
  pid_t pid_ = -1;
  int port_;
};

// Each client thread runs this loop with its own state; the library sums the threads' counters,
// and kIsRate divides the sum by the elapsed time.
void Run(benchmark::State& state, int port, const std::string& request) {
  if (port == 0) {
    state.SkipWithError("server not running");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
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

const std::string kRequest = "GET /style.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

void BM_VYRHTTPServer(benchmark::State& state) {
  static PageServer server;
  Run(state, server.port(), kRequest);
}
void BM_PythonHTTPServerSameBody(benchmark::State& state) {
  static PythonServer server;
  Run(state, server.port(), kRequest);
}

// Wall time is used because the serving happens outside the client threads, whose own CPU time
// would leave it out.
BENCHMARK(BM_VYRHTTPServer)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_PythonHTTPServerSameBody)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
