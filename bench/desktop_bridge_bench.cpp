// The desktop bridge in a real WebKitGTK view beside bare WebKitGTK in a
// second view of the same process, measured in the same benchmark iteration
// by iteration, so each ratio compares runs taken moments apart:
//   a small call, page -> native -> page    vs a script-message-handler ping-pong,
//                                           in the bare view and in the app's own
//                                           view (its settings, scheme and scripts)
//   a 16 MiB "readFile" reaching the page   vs evaluate_javascript of a 16 MiB string
//   a 16 MiB "writeFile" from the page      vs postMessage of a 16 MiB string
// Every figure is wall time from the page's start to its "done" message.
// Needs a display:
//
//   make bench-desktop    (xvfb-run -a build/bin/benchmarks --benchmark_filter=DesktopBridge)
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "host/app_configuration.h"
#include "host/bridge_host.h"
#include "host/desktop/webkit_page.h"
#include "host/host_environment.h"
#include "host/web_host_view_controller.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/container.h"
#include "plugin/message_codec.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kLargeSize = size_t{16} << 20;
constexpr int kSmallCalls = 200;

// Both pages: start a run with a small script, report "done" on the "bench"
// channel when it ends.
constexpr const char* kBridgePage = R"(<!doctype html><meta charset="utf-8"><script>
const done = (n) => webkit.messageHandlers.bench.postMessage(String(n));
const F = () => window.Travine.Plugins.Filesystem;
window.smallCalls = async (n) => {
  for (let i = 0; i < n; i++) await F().checkPermissions();
  done(n);
};
// The bare ping-pong again, in this view: what the view costs apart from
// the bridge.
const bare = webkit.messageHandlers.bare;
let bareAnswer = null;
window.pong = (value) => bareAnswer(value);
window.bareCalls = async (n) => {
  for (let i = 0; i < n; i++) await new Promise((resolve) => { bareAnswer = resolve; bare.postMessage('{"ping":1}'); });
  done(n);
};
window.readLarge = async () => done((await F().readFile({ path: 'large.txt', directory: 'DOCUMENTS', encoding: 'utf8' })).data.length);
window.large = 'a'.repeat()" "16777216" R"();
window.writeLarge = async () => {
  await F().writeFile({ path: 'written.txt', directory: 'DOCUMENTS', data: window.large, encoding: 'utf8' });
  done(window.large.length);
};
</script>)";

constexpr const char* kRawPage = R"(<!doctype html><meta charset="utf-8"><script>
const raw = webkit.messageHandlers.raw;
const done = (n) => webkit.messageHandlers.bench.postMessage(String(n));
let answer = null;
window.pong = (value) => answer(value);
const ask = (message) => new Promise((resolve) => { answer = resolve; raw.postMessage(message); });
window.smallCalls = async (n) => {
  for (let i = 0; i < n; i++) await ask('{"ping":1}');
  done(n);
};
window.readLarge = async () => done((await ask('large')).length);
window.large = 'a'.repeat()" "16777216" R"();
window.writeLarge = async () => { await ask(window.large); done(window.large.length); };
</script>)";

struct RawView {
  WebKitWebView* view = nullptr;
  // pong("bbbb...", n), built once. Each run changes n in place: WebKit
  // caches the compiled code of a script it has seen, which a real answer
  // (with its own call id) never is.
  std::string largeScript;
  size_t counterAt = 0;
  uint64_t runs = 0;
};

struct Fixture {
  bool ready = false;
  std::string error;
  std::string root;
  std::shared_ptr<dispatch::GLibMainQueue> glib;
  std::shared_ptr<WebKitPage> page;
  std::shared_ptr<WebHostViewController> controller;
  RawView raw;
  GtkWidget* window = nullptr;
  bool done = false;
  size_t doneValue = 0;

  static Fixture& shared() {
    static Fixture fixture;
    return fixture;
  }

  Fixture() {
    if (!gtk_init_check(nullptr, nullptr)) {
      error = "no display: run under xvfb-run (make bench-desktop)";
      return;
    }
    char pattern[] = "/tmp/desktop-bridge-bench-XXXXXX";
    root = mkdtemp(pattern);
    foundation::Container::setRoot(root + "/sandbox");
    std::filesystem::create_directories(root + "/web");
    std::ofstream(root + "/web/index.html") << kBridgePage;
    std::ofstream(foundation::Container::documents() + "/large.txt") << std::string(kLargeSize, 'b');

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
    if (!page || !controller->bridge() || !controller->bridge()->plugin("Filesystem")) {
      error = "the bridge did not come up";
      return;
    }
    WebKitUserContentManager* appContent = webkit_web_view_get_user_content_manager(page->webView());
    listen(appContent);
    g_signal_connect(appContent, "script-message-received::bare", G_CALLBACK(bareInAppView), this);
    webkit_user_content_manager_register_script_message_handler(appContent, "bare");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    listen(content);
    g_signal_connect(content, "script-message-received::raw", G_CALLBACK(rawMessage), this);
    webkit_user_content_manager_register_script_message_handler(content, "raw");
    raw.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_new_ephemeral(),
                                            "user-content-manager", content, nullptr));
    raw.largeScript = "pong(" + serializeMessage(ScriptObject(std::string(kLargeSize, 'b'))) + ",";
    raw.counterAt = raw.largeScript.size();
    raw.largeScript += "0000000000)";

    // Both views shown, so neither is throttled as hidden.
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 400);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_set_homogeneous(GTK_BOX(box), TRUE);
    gtk_container_add(GTK_CONTAINER(box), page->widget());
    gtk_container_add(GTK_CONTAINER(box), GTK_WIDGET(raw.view));
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(window);

    page->loadAppPath("index.html");
    webkit_web_view_load_html(raw.view, kRawPage, "http://localhost/");
    for (WebKitWebView* view : {page->webView(), raw.view})
      while (webkit_web_view_is_loading(view)) g_main_context_iteration(nullptr, TRUE);
    // The pages' scripts have run once both answer a first small run.
    ready = run(page->webView(), "smallCalls(1)") && run(raw.view, "smallCalls(1)");
    if (!ready) error = "the pages did not answer";
  }

  void listen(WebKitUserContentManager* content) {
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(benchMessage), this);
    webkit_user_content_manager_register_script_message_handler(content, "bench");
  }

  static void benchMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Fixture*>(data);
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    self->doneValue = std::strtoull(text, nullptr, 10);
    g_free(text);
    self->done = true;
  }

  // The bare native side: answers a ping with a small script, "large" with
  // the 16 MiB string, anything else (the 16 MiB post) with its length.
  static void rawMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Fixture*>(data);
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::string_view message = text;
    auto& raw = self->raw;
    if (message == "large") {
      // In place, as the script was built before the run.
      std::string digits = std::to_string(++raw.runs);
      raw.largeScript.replace(raw.counterAt + 10 - digits.size(), digits.size(), digits);
      webkit_web_view_evaluate_javascript(raw.view, raw.largeScript.data(), static_cast<gssize>(raw.largeScript.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    } else {
      std::string script = "pong(" + std::to_string(message.size() < 64 ? ++raw.runs : message.size()) + ")";
      webkit_web_view_evaluate_javascript(raw.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
    g_free(text);
  }

  // The bare ping-pong's native side in the app's view.
  static void bareInAppView(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    auto* self = static_cast<Fixture*>(data);
    std::string script = "pong(" + std::to_string(++self->raw.runs) + ")";
    webkit_web_view_evaluate_javascript(self->page->webView(), script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Starts `script` in `view` and runs the main loop until the page reports.
  bool run(WebKitWebView* view, const char* script) {
    done = false;
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!done && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    return done;
  }

  // Seconds for one run of `script`, or a negative value when it failed.
  double timed(WebKitWebView* view, const char* script, size_t expect) {
    auto start = Clock::now();

    if (!run(view, script) || doneValue != expect) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

// One iteration runs the bridge and the bare path once each.
void sideBySide(benchmark::State& state, const char* script, size_t expect, double perRun, const char* unit) {
  auto& f = Fixture::shared();
  if (!f.ready) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  double bridge = 0, raw = 0, bestBridge = 1e300, bestRaw = 1e300;
  for (auto _ : state) {
    double b = f.timed(f.page->webView(), script, expect);
    double r = f.timed(f.raw.view, script, expect);
    if (b < 0 || r < 0) {
      state.SkipWithError("a run did not finish");
      return;
    }
    bridge += b;
    raw += r;
    bestBridge = std::min(bestBridge, b);
    bestRaw = std::min(bestRaw, r);
    state.SetIterationTime(b);
  }
  double n = static_cast<double>(state.iterations());
  state.counters[std::string("bridge_") + unit] = bridge / n * perRun;
  state.counters[std::string("raw_") + unit] = raw / n * perRun;
  // Bridge time over bare time: at most 1.25 for the small call; its
  // inverse is the throughput ratio for the large transfers.
  state.counters["time_ratio"] = bridge / raw;
  // The same from each side's fastest iteration: a moment's interference on
  // a shared machine slows one iteration, not the figure.
  state.counters["best_time_ratio"] = bestBridge / bestRaw;
}

void BM_DesktopBridge_SmallCall(benchmark::State& state) {
  std::string script = "smallCalls(" + std::to_string(kSmallCalls) + ")";
  sideBySide(state, script.c_str(), kSmallCalls, 1e6 / kSmallCalls, "us_per_call");
}

// The small call beside the bare ping-pong in the app's own view, so the
// view's own cost (software drawing, the app's scheme, its injected script)
// is on both sides; the bare view's ping-pong is timed alongside.
void BM_DesktopBridge_SmallCallInAppView(benchmark::State& state) {
  auto& f = Fixture::shared();
  if (!f.ready) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const std::string calls = "smallCalls(" + std::to_string(kSmallCalls) + ")";
  const std::string bareCalls = "bareCalls(" + std::to_string(kSmallCalls) + ")";
  double bridge = 1e300, bareApp = 1e300, bare = 1e300;
  for (auto _ : state) {
    double b = f.timed(f.page->webView(), calls.c_str(), kSmallCalls);
    double a = f.timed(f.page->webView(), bareCalls.c_str(), kSmallCalls);
    double r = f.timed(f.raw.view, calls.c_str(), kSmallCalls);
    if (b < 0 || a < 0 || r < 0) {
      state.SkipWithError("a run did not finish");
      return;
    }
    bridge = std::min(bridge, b);
    bareApp = std::min(bareApp, a);
    bare = std::min(bare, r);
    state.SetIterationTime(b);
  }
  // From each side's fastest iteration, as the performance table compares.
  state.counters["bridge_us_per_call"] = bridge / kSmallCalls * 1e6;
  state.counters["app_view_us_per_call"] = bareApp / kSmallCalls * 1e6;
  state.counters["raw_us_per_call"] = bare / kSmallCalls * 1e6;
  state.counters["best_time_ratio_app_view"] = bridge / bareApp;
  state.counters["app_view_over_raw"] = bareApp / bare;
}
BENCHMARK(BM_DesktopBridge_SmallCallInAppView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_DesktopBridge_SmallCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DesktopBridge_ReadFile16MiB(benchmark::State& state) {
  sideBySide(state, "readLarge()", kLargeSize, 1e3, "ms");
}
BENCHMARK(BM_DesktopBridge_ReadFile16MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_DesktopBridge_WriteFile16MiB(benchmark::State& state) {
  sideBySide(state, "writeLarge()", kLargeSize, 1e3, "ms");
}
BENCHMARK(BM_DesktopBridge_WriteFile16MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
