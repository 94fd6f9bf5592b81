// The bridge's cost in real WebKitGTK, side by side with the floor it is measured against:
//  - PluginCall/RoundTrip: page runtime -> relay (a synchronous event on the private
//    channel) -> bridge -> plug-in on the bridge thread -> answer marshalled to the main
//    thread -> relay -> promise settled, one call at a time.
//  - RawMessage/RoundTrip: a with-reply message handler in the page's world that replies at
//    once from the signal handler: the cheapest page -> native -> promise in this build.
//  - .../Concurrent1000: 1000 calls in flight at once.
// Time is measured in the page (performance.now) over a batch per iteration.
// Run under Xvfb: xvfb-run -a -s "-screen 0 1280x800x24" mox_shell_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "Platform/Dispatch/GLibMainQueue.h"
#include "Platform/Shell/BridgeScripts.h"
#include "Platform/Shell/BridgeThread.h"
#include "Platform/Shell/Gtk/WebViewHost.h"
#include "tests/Shell/TestPlugin.h"

namespace mox {
namespace {

struct Page {
  GtkWindow* window = nullptr;
  std::unique_ptr<WebViewHost> host;
  std::shared_ptr<Bridge> bridge;
};

Page* gPage = nullptr;
BridgeThread* gHopThread = nullptr;

// The raw handler with the bridge's two thread hops in between: main -> worker -> main,
// by the same means the bridge uses, then the same immediate answer.
gboolean replyAfterHop(WebKitUserContentManager* /*manager*/, JSCValue* message,
                       WebKitScriptMessageReply* reply, gpointer /*data*/) {
  struct Held {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  auto held = std::make_shared<Held>(Held{webkit_script_message_reply_ref(reply),
                                          JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))});
  gHopThread->post([held] {
    DispatchQueue::main().async([held] {
      JSCValue* value = jsc_value_new_string(held->context, R"({"id":"1","ok":true})");
      webkit_script_message_reply_return_value(held->reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(held->reply);
      g_object_unref(held->context);
    });
  });
  return TRUE;
}

gboolean replyAtOnce(WebKitUserContentManager* /*manager*/, JSCValue* message,
                     WebKitScriptMessageReply* reply, gpointer /*data*/) {
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), R"({"id":"1","ok":true})");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

bool pumpUntil(const std::function<bool()>& done, int seconds = 60) {
  const gint64 giveUp = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < giveUp) {
    g_main_context_iteration(nullptr, TRUE);
  }
  return done();
}

// Runs `body` (an async function body) in the page and returns its number result.
double runInPage(const char* body, const char* world = nullptr) {
  struct Result {
    bool done = false;
    double value = -1;
  } result;
  webkit_web_view_call_async_javascript_function(
      gPage->host->webView(), body, -1, nullptr, world, nullptr, nullptr,
      [](GObject* object, GAsyncResult* async, gpointer data) {
        auto* out = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), async, &error);
        if (value != nullptr) {
          out->value = jsc_value_to_double(value);
          g_object_unref(value);
        } else {
          std::fprintf(stderr, "page: %s\n", error != nullptr ? error->message : "?");
          g_clear_error(&error);
        }
        out->done = true;
      },
      &result);
  pumpUntil([&] { return result.done; });
  return result.value;
}

constexpr int kSequential = 200;

// The web processes this program started (children or grandchildren, through the sandbox).
std::vector<int> gWebProcesses;

int parentOf(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("PPid:", 0) == 0) {
      return std::atoi(line.c_str() + 5);
    }
  }
  return 0;
}

void findWebProcesses() {
  const int self = getpid();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command.rfind("WebKitWebProces", 0) != 0) continue;
    const int pid = std::atoi(name.c_str());
    for (int up = parentOf(pid), hops = 0; up > 1 && hops < 4; up = parentOf(up), ++hops) {
      if (up == self) {
        gWebProcesses.push_back(pid);
        break;
      }
    }
  }
}

// CPU time of the web processes, all threads, in nanoseconds.
double webProcessCPU() {
  double total = 0;
  for (int pid : gWebProcesses) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid) + "/task", error)) {
      std::ifstream stat(task.path() / "schedstat");
      double ns = 0;
      if (stat >> ns) total += ns;
    }
  }
  return total;
}

// Each iteration is one batch of `calls` calls; the counter is the time per call.
void batches(benchmark::State& state, const char* body, int calls, const char* world = nullptr) {
  double totalMs = 0;
  const double webStart = webProcessCPU();
  for (auto _ : state) {
    const double ms = runInPage(body, world);
    if (ms < 0) {
      state.SkipWithError("the page failed");
      return;
    }
    totalMs += ms;
    state.SetIterationTime(ms / 1000.0);
  }
  const double count = static_cast<double>(state.iterations()) * calls;
  state.SetItemsProcessed(static_cast<int64_t>(count));
  state.counters["us_per_call"] = totalMs * 1000.0 / count;
  // The web process's CPU per call (all its threads), beside the app's process time.
  state.counters["web_cpu_us"] = (webProcessCPU() - webStart) / 1000.0 / count;
}

void sequential(benchmark::State& state, const char* body) { batches(state, body, kSequential); }
void concurrent(benchmark::State& state, const char* body) { batches(state, body, 1000); }

void BM_PluginCall_RoundTrip(benchmark::State& state) {
  sequential(state, R"JS(
    const test = MoxBridge.plugins.Test;
    const t0 = performance.now();
    for (let i = 0; i < 200; ++i) await test.empty();
    return performance.now() - t0;)JS");
}

void BM_RawMessage_RoundTrip(benchmark::State& state) {
  sequential(state, R"JS(
    const raw = window.webkit.messageHandlers.rawBench;
    const t0 = performance.now();
    for (let i = 0; i < 200; ++i)
      JSON.parse(await raw.postMessage(JSON.stringify({id: String(i), plugin: 'Test', method: 'empty', options: {}})));
    return performance.now() - t0;)JS");
}

void BM_HopMessage_RoundTrip(benchmark::State& state) {
  sequential(state, R"JS(
    const raw = window.webkit.messageHandlers.hopBench;
    const t0 = performance.now();
    for (let i = 0; i < 200; ++i)
      JSON.parse(await raw.postMessage(JSON.stringify({id: String(i), plugin: 'Test', method: 'empty', options: {}})));
    return performance.now() - t0;)JS");
}

void BM_BridgeHandler_RoundTrip(benchmark::State& state) {
  batches(state, R"JS(
    const bridge = window.webkit.messageHandlers.moxBridge;
    const t0 = performance.now();
    for (let i = 0; i < 200; ++i)
      JSON.parse(await bridge.postMessage(JSON.stringify({id: String(i), plugin: 'Test', method: 'empty', options: {}})));
    return performance.now() - t0;)JS", kSequential, kBridgeScriptWorld);
}

void BM_TempEvents(benchmark::State& state) {
  batches(state, R"JS(
    const n = document.createElement('span');
    let s = 0;
    n.addEventListener('x', (e) => { s += String(e.detail).length; });
    const d = '12:{"id":"12","plugin":"Test","method":"empty","options":{}}';
    const t0 = performance.now();
    for (let i = 0; i < 10000; ++i) n.dispatchEvent(new CustomEvent('x', {detail: d}));
    return performance.now() - t0;)JS", 10000);
}
void BM_TempReuse(benchmark::State& state) {
  batches(state, R"JS(
    const n = document.createElement('span');
    let s = 0;
    n.addEventListener('x', (e) => { s += String(e.detail).length; });
    const d = '12:{"id":"12","plugin":"Test","method":"empty","options":{}}';
    const ev = new CustomEvent('x', {detail: d});
    const t0 = performance.now();
    for (let i = 0; i < 10000; ++i) { ev.initCustomEvent('x', false, false, d + i); n.dispatchEvent(ev); }
    return performance.now() - t0;)JS", 10000);
}
void BM_TempPromise(benchmark::State& state) {
  batches(state, R"JS(
    const pending = new Map();
    let last = 0;
    const t0 = performance.now();
    for (let i = 0; i < 10000; ++i) {
      const p = new Promise((resolve, reject) => {
        const id = String(++last);
        const text = JSON.stringify({id, plugin: 'Test', method: 'empty', options: {}});
        pending.set(id, {resolve, reject});
        const t = id + ':' + text;
        const c = t.indexOf(':');
        const got = t.slice(0, c);
        const a = '{"id":"' + got + '","ok":true}';
        const settle = pending.get(got); pending.delete(got);
        const answer = JSON.parse(a);
        if (answer.ok === true) settle.resolve(answer.data);
      });
      await p;
    }
    return performance.now() - t0;)JS", 10000);
}
void BM_BridgeHandler_Concurrent1000(benchmark::State& state) {
  batches(state, R"JS(
    const bridge = window.webkit.messageHandlers.moxBridge;
    const t0 = performance.now();
    await Promise.all(Array.from({length: 1000}, (_, i) =>
        bridge.postMessage(JSON.stringify({id: String(i), plugin: 'Test', method: 'echo', options: {number: i}}))
           .then(JSON.parse)));
    return performance.now() - t0;)JS", 1000, kBridgeScriptWorld);
}
void BM_PluginCall_Concurrent1000(benchmark::State& state) {
  concurrent(state, R"JS(
    const test = MoxBridge.plugins.Test;
    const t0 = performance.now();
    const answers = await Promise.all(Array.from({length: 1000}, (_, i) => test.echo({number: i})));
    if (!answers.every((a, i) => a.number === i)) return -1;
    return performance.now() - t0;)JS");
}

void BM_RawMessage_Concurrent1000(benchmark::State& state) {
  concurrent(state, R"JS(
    const raw = window.webkit.messageHandlers.rawBench;
    const t0 = performance.now();
    await Promise.all(Array.from({length: 1000}, (_, i) =>
        raw.postMessage(JSON.stringify({id: String(i), plugin: 'Test', method: 'echo', options: {number: i}}))
           .then(JSON.parse)));
    return performance.now() - t0;)JS");
}

// CPU time is the whole app process's (the bridge thread included; the web process is not).
BENCHMARK(BM_RawMessage_RoundTrip)->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PluginCall_RoundTrip)->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HopMessage_RoundTrip)->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BridgeHandler_RoundTrip)->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TempEvents)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TempReuse)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TempPromise)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BridgeHandler_Concurrent1000)->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawMessage_Concurrent1000)->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PluginCall_Concurrent1000)->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace mox

int main(int argc, char** argv) {
  using namespace mox;
  benchmark::Initialize(&argc, argv);
  gtk_init();
  DispatchQueue::setMainBackend(std::make_shared<GLibMainQueue>());

  Page page;
  WebAppConfiguration configuration;
  configuration.webDirectory = MOX_BENCH_WEB_DIR;
  page.host = std::make_unique<WebViewHost>(configuration);
  page.bridge = Bridge::create();
  page.host->attach(page.bridge);
  page.bridge->registerPluginInstance(std::make_shared<test::TestPlugin>());
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(page.host->webView());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "rawBench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::rawBench", G_CALLBACK(&replyAtOnce),
                   nullptr);
  BridgeThread hopThread;
  gHopThread = &hopThread;
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "hopBench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::hopBench", G_CALLBACK(&replyAfterHop),
                   nullptr);
  page.window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_child(page.window, page.host->widget());
  gtk_window_present(page.window);
  gPage = &page;

  bool loaded = false;
  g_signal_connect(page.host->webView(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  page.host->loadStartPage();
  if (!pumpUntil([&] { return loaded; }) ||
      runInPage("return typeof MoxBridge.plugins.Test.empty === 'function' ? 1 : 0;") != 1) {
    std::fprintf(stderr, "the benchmark page did not load\n");
    return 1;
  }
  findWebProcesses();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gPage = nullptr;
  g_signal_handlers_disconnect_matched(page.host->webView(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr,
                                       nullptr, &loaded);
  gtk_window_destroy(page.window);
  page.host.reset();
  page.bridge.reset();
  return 0;
}
