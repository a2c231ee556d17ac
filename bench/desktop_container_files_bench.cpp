// A 64 MiB container file reaching the page in a real WebKitGTK view, three
// ways in one iteration, so the ratios compare runs moments apart:
//   fetch() of its page URL (app://localhost/__container__/...)   the route
//   fetch() of the same bytes from the page folder                the anchor
//   "readFile" as base64 through the bridge, decoded in the page  the old way
// Every figure is wall time from the page's start to its "done" message,
// the body read whole into an ArrayBuffer. Needs a display:
//
//   xvfb-run -a build/bin/benchmarks --benchmark_filter=DesktopContainerFiles
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "host/app_configuration.h"
#include "host/bridge_host.h"
#include "host/desktop/webkit_page.h"
#include "host/host_environment.h"
#include "host/web_host_view_controller.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/container.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kSize = size_t{64} << 20;

constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8"><script>
const done = (n) => webkit.messageHandlers.bench.postMessage(String(n));
const F = () => window.Travine.Plugins.Filesystem;
window.viaRoute = async () => {
  const url = (await F().getPageUrl({ path: 'big.bin', directory: 'DOCUMENTS' })).url;
  done((await (await fetch(url)).arrayBuffer()).byteLength);
};
window.viaFolder = async () => done((await (await fetch('big.bin')).arrayBuffer()).byteLength);
window.viaBase64 = async () => {
  const text = (await F().readFile({ path: 'big.bin', directory: 'DOCUMENTS' })).data;
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  done(bytes.byteLength);
};
</script>)";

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
    std::string bytes(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
    std::ofstream(root + "/web/big.bin", std::ios::binary) << bytes;
    std::ofstream(foundation::Container::documents() + "/big.bin", std::ios::binary) << bytes;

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
    ready = timed("viaFolder()") > 0 && timed("viaRoute()") > 0;
    if (!ready) error = "the page did not answer";
  }

  static void message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Fixture*>(data);
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    self->doneValue = std::strtoull(text, nullptr, 10);
    g_free(text);
    self->done = true;
  }

  // Seconds for one run of `script`, or a negative value when it failed.
  double timed(const char* script) {
    done = false;
    auto start = Clock::now();
    webkit_web_view_evaluate_javascript(page->webView(), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    auto deadline = start + std::chrono::seconds(60);
    while (!done && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    if (!done || doneValue != kSize) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

void BM_DesktopContainerFiles_Fetch64MiB(benchmark::State& state) {
  auto& f = Fixture::shared();
  if (!f.ready) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  double route = 0, folder = 0, base64 = 0;
  for (auto _ : state) {
    double r = f.timed("viaRoute()");
    double p = f.timed("viaFolder()");
    double b = f.timed("viaBase64()");
    if (r < 0 || p < 0 || b < 0) {
      state.SkipWithError("a run did not finish");
      return;
    }
    route += r;
    folder += p;
    base64 += b;
    state.SetIterationTime(r);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["route_ms"] = route / n * 1e3;
  state.counters["folder_ms"] = folder / n * 1e3;
  state.counters["base64_ms"] = base64 / n * 1e3;
  // Throughput ratios (time of the other over time of the route).
  state.counters["route_vs_folder"] = folder / route;
  state.counters["route_vs_base64"] = base64 / route;
}
BENCHMARK(BM_DesktopContainerFiles_Fetch64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
