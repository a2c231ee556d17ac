// A container file reaching the page in a real WebKitGTK view, fetched whole
// into an ArrayBuffer, ways measured in alternate turns of one run so the
// ratios compare runs moments apart:
//   fetch() of its page URL (app://localhost/__container__/...)   the route
//   fetch() of the same bytes from the page folder                the anchor
//   "readFile" as base64 through the bridge, decoded in the page  the old way (64 MiB only)
//   fetch() of its page URL read with the body's reader into one  how a page can avoid
//     buffer of its Content-Length                                arrayBuffer()'s cost
// Time is wall time from the page's start to its "done" message. Memory is
// the peak resident growth of each process during one fetch (peak reset
// through /proc/PID/clear_refs before it, VmHWM after it, less the resident
// size at its start): `ui` is this process (the host), `web` and `net` are
// WebKit's web and network processes. The web process holds the page's own
// ArrayBuffer (the file's size) whichever way it came. Needs a display:
//
//   xvfb-run -a build/bin/benchmarks --benchmark_filter=DesktopContainerFiles
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "host/app_configuration.h"
#include "host/bridge_host.h"
#include "host/desktop/webkit_page.h"
#include "host/host_environment.h"
#include "host/web_host_view_controller.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/container.h"
#include "platform/foundation/file_contents.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kSizes[] = {64, 256};

constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8"><script>
const done = (n) => webkit.messageHandlers.bench.postMessage(String(n));
const F = () => window.Travine.Plugins.Filesystem;
window.viaRoute = async (name) => {
  const url = (await F().getPageUrl({ path: name, directory: 'DOCUMENTS' })).url;
  done((await (await fetch(url)).arrayBuffer()).byteLength);
};
window.viaReader = async (name) => {
  const url = (await F().getPageUrl({ path: name, directory: 'DOCUMENTS' })).url;
  const answer = await fetch(url);
  const out = new Uint8Array(Number(answer.headers.get('Content-Length')));
  const reader = answer.body.getReader();
  let at = 0;
  for (;;) {
    const { done: end, value } = await reader.read();
    if (end) break;
    out.set(value, at);
    at += value.byteLength;
  }
  done(at);
};
window.viaFolder = async (name) => done((await (await fetch(name)).arrayBuffer()).byteLength);
window.viaBase64 = async (name) => {
  const text = (await F().readFile({ path: name, directory: 'DOCUMENTS' })).data;
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  done(bytes.byteLength);
};
</script>)";

// The whole text of a /proc file, or empty once its process has gone: plain
// reads, since the stream library throws from a read failing with ESRCH.
std::string procText(const std::string& path) { return foundation::readFileBytes(path).value_or(""); }

// Resident memory of one process, in bytes, from /proc/PID/status.
long long statusField(pid_t pid, const char* field) {
  std::istringstream in(procText("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::atoll(line.c_str() + std::strlen(field) + 1) * 1024;
  return -1;
}

// CPU time of every thread of one process so far, in seconds.
double cpuSeconds(pid_t pid) {
  std::string text = procText("/proc/" + std::to_string(pid) + "/stat");
  auto end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream rest(text.substr(end + 2));
  std::string field;
  for (int i = 3; i < 14; ++i) rest >> field;  // state .. cmajflt
  long long user = 0, system = 0;
  rest >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// This process and WebKit's processes below it, by role.
std::map<std::string, pid_t> processes() {
  std::map<std::string, pid_t> out{{"ui", getpid()}};
  std::vector<pid_t> parents{getpid()};
  std::map<pid_t, pid_t> parentOf;
  std::map<pid_t, std::string> nameOf;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::string text = procText(entry.path() / "stat");
    auto end = text.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream rest(text.substr(end + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parentOf[pid] = ppid;
    std::istringstream comm(procText(entry.path() / "comm"));
    std::getline(comm, nameOf[pid]);
  }
  // Descendants, whatever launcher sits between.
  for (size_t i = 0; i < parents.size(); ++i)
    for (const auto& [pid, ppid] : parentOf)
      if (ppid == parents[i]) {
        parents.push_back(pid);
        if (nameOf[pid].starts_with("WebKitWebProces")) out["web"] = pid;
        if (nameOf[pid].starts_with("WebKitNetworkPr")) out["net"] = pid;
      }
  return out;
}

struct Fixture {
  bool ready = false;
  std::string error;
  std::shared_ptr<dispatch::GLibMainQueue> glib;
  std::shared_ptr<WebKitPage> page;
  std::shared_ptr<WebHostViewController> controller;
  GtkWidget* window = nullptr;
  bool done = false;
  size_t doneValue = 0;

  static Fixture& shared() {
    static Fixture fixture;
    return fixture;
  }

  static std::string fileName(size_t mib) { return "big" + std::to_string(mib) + ".bin"; }

  Fixture() {
    if (!gtk_init_check(nullptr, nullptr)) {
      error = "no display: run under xvfb-run";
      return;
    }
    char pattern[] = "/tmp/container-files-bench-XXXXXX";
    std::string root = mkdtemp(pattern);
    bench_support::removeAtExit(root);
    foundation::Container::setRoot(root + "/sandbox");
    std::filesystem::create_directories(root + "/web");
    std::ofstream(root + "/web/index.html") << kPage;
    for (size_t mib : kSizes) {
      std::vector<char> bytes(mib * kMiB);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
      std::ofstream(root + "/web/" + fileName(mib), std::ios::binary).write(bytes.data(), bytes.size());
      std::ofstream(foundation::Container::documents() + "/" + fileName(mib), std::ios::binary)
          .write(bytes.data(), bytes.size());
    }

    glib = std::make_shared<dispatch::GLibMainQueue>();
    dispatch::installMainQueue(glib);
    AppConfiguration config;
    config.host.containerPath = foundation::Container::root();
    config.pluginClasses = {"FilesystemPlugin"};
    HostEnvironment::shared().setConfiguration(config);
    std::string web = root + "/web";
    HostEnvironment::shared().setConnectionFactory([this, web] {
      WebKitPage::Settings settings;
      settings.webRoot = web;
      page = WebKitPage::create(settings);
      return std::static_pointer_cast<PageConnection>(page);
    });
    controller = std::make_shared<WebHostViewController>();
    controller->view();
    if (!page || !controller->bridge()) {
      error = "the bridge did not come up";
      return;
    }
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(page->webView());
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(message), this);
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 400);
    gtk_container_add(GTK_CONTAINER(window), page->widget());
    gtk_widget_show_all(window);
    page->loadAppPath("index.html");
    while (webkit_web_view_is_loading(page->webView())) g_main_context_iteration(nullptr, TRUE);
    ready = timed("viaFolder", 64).seconds > 0 && timed("viaRoute", 64).seconds > 0;
    if (!ready) error = "the page did not answer";
  }

  // Runs from inside the main loop that timed() is turning, on the same thread, so plain fields
  // are enough to pass the result. Text that is not a number parses as 0, which timed() then
  // rejects as a wrong size.
  static void message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Fixture*>(data);
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    self->doneValue = std::strtoull(text, nullptr, 10);
    g_free(text);
    self->done = true;
  }

  struct Turn {
    double seconds = -1;  // negative when it failed
    std::map<std::string, long long> growth;  // peak resident growth by process, bytes
    std::map<std::string, double> cpu;        // CPU seconds by process
  };

  Turn timed(const char* way, size_t mib) {
    Turn turn;
    auto procs = processes();
    std::map<std::string, long long> before;
    std::map<std::string, double> cpuBefore;
    for (const auto& [role, pid] : procs) {
      cpuBefore[role] = cpuSeconds(pid);
      std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
      before[role] = statusField(pid, "VmRSS:");
    }
    std::string script = std::string(way) + "('" + fileName(mib) + "')";
    done = false;
    auto start = Clock::now();
    webkit_web_view_evaluate_javascript(page->webView(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    auto deadline = start + std::chrono::seconds(120);
    while (!done && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    if (!done || doneValue != mib * kMiB) return turn;
    turn.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (const auto& [role, pid] : procs) {
      turn.growth[role] = statusField(pid, "VmHWM:") - before[role];
      turn.cpu[role] = cpuSeconds(pid) - cpuBefore[role];
    }
    return turn;
  }
};

void BM_DesktopContainerFiles_Fetch(benchmark::State& state) {
  auto& f = Fixture::shared();
  if (!f.ready) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  size_t mib = static_cast<size_t>(state.range(0));
  bool withBase64 = mib <= 64;
  std::vector<double> route, folder, base64, reader;
  std::map<std::string, long long> routePeak, folderPeak, readerPeak;
  std::map<std::string, std::vector<double>> routeCpu, folderCpu, readerCpu;
  auto keep = [](std::map<std::string, long long>& peak, const Fixture::Turn& t) {
    for (const auto& [role, bytes] : t.growth) peak[role] = std::max(peak[role], bytes);
  };
  int turn = 0;
  for (auto _ : state) {
    // Alternate which goes first, so neither always runs on a warmer machine.
    Fixture::Turn r, p;
    if (turn++ % 2 == 0) {
      r = f.timed("viaRoute", mib);
      p = f.timed("viaFolder", mib);
    } else {
      p = f.timed("viaFolder", mib);
      r = f.timed("viaRoute", mib);
    }
    Fixture::Turn b;
    if (withBase64) b = f.timed("viaBase64", mib);
    Fixture::Turn q = f.timed("viaReader", mib);
    if (q.seconds < 0) {
      state.SkipWithError("a run did not finish");
      return;
    }
    reader.push_back(q.seconds);
    keep(readerPeak, q);
    for (const auto& [role, seconds] : q.cpu) readerCpu[role].push_back(seconds);
    if (r.seconds < 0 || p.seconds < 0 || (withBase64 && b.seconds < 0)) {
      state.SkipWithError("a run did not finish");
      return;
    }
    route.push_back(r.seconds);
    folder.push_back(p.seconds);
    if (withBase64) base64.push_back(b.seconds);
    keep(routePeak, r);
    keep(folderPeak, p);
    for (const auto& [role, seconds] : r.cpu) routeCpu[role].push_back(seconds);
    for (const auto& [role, seconds] : p.cpu) folderCpu[role].push_back(seconds);
    state.SetIterationTime(r.seconds);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["route_ms"] = median(route) * 1e3;
  state.counters["folder_ms"] = median(folder) * 1e3;
  state.counters["reader_ms"] = median(reader) * 1e3;
  // Throughput ratio: the folder's time over the route's (medians).
  state.counters["route_vs_folder"] = median(folder) / median(route);
  if (withBase64) {
    state.counters["base64_ms"] = median(base64) * 1e3;
    state.counters["route_vs_base64"] = median(base64) / median(route);
  }
  // Largest peak growth over the turns, in MiB.
  for (const auto& [role, bytes] : routePeak)
    state.counters["route_" + role + "_MiB"] = static_cast<double>(bytes) / kMiB;
  for (const auto& [role, bytes] : folderPeak)
    state.counters["folder_" + role + "_MiB"] = static_cast<double>(bytes) / kMiB;
  // CPU per fetch by process (medians, ms; the clock tick is 10 ms).
  for (const auto& [role, seconds] : routeCpu) state.counters["route_" + role + "_cpu_ms"] = median(seconds) * 1e3;
  for (const auto& [role, seconds] : folderCpu) state.counters["folder_" + role + "_cpu_ms"] = median(seconds) * 1e3;
  for (const auto& [role, seconds] : readerCpu) state.counters["reader_" + role + "_cpu_ms"] = median(seconds) * 1e3;
  for (const auto& [role, bytes] : readerPeak)
    state.counters["reader_" + role + "_MiB"] = static_cast<double>(bytes) / kMiB;
}
BENCHMARK(BM_DesktopContainerFiles_Fetch)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_DesktopContainerFiles_Fetch)->Arg(256)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
