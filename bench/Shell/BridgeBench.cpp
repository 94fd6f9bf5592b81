// The bridge's cost in real WebKitGTK, side by side with the floors it is measured against.
// Each comes one call at a time (RoundTrip) and with 1000 calls in flight (Concurrent1000):
//  - RawMessage: a with-reply message handler in the page's world that replies at once from
//    the signal handler: the cheapest page -> native -> promise round trip in this build.
//  - HopMessage: the same handler, replying only after a hop main -> worker thread -> main
//    by the plain means (the bridge's thread, then the main queue): the floor of any bridge
//    that keeps plug-in methods off the main thread.
//  - BridgeMessage: the bridge's own handler called straight from the relay's script world:
//    the native side of a call (reading, routing, the plug-in method on the bridge thread,
//    the answer) without the page runtime and its private channel.
//  - WorldCrossing: the floor of any bridge whose message handler page script cannot reach:
//    the bridge's own message, sent from the page's world through the leanest crossing to
//    the relay's world and back (one synchronous event each way per call, a promise and a
//    table of pending calls in the page), with none of the runtime's checks or batching.
//  - PluginCall: what a page does: page runtime -> relay (a synchronous event on the private
//    channel) -> bridge -> plug-in -> answer -> relay -> promise settled.
// Time is measured in the page (performance.now) over a batch per iteration. Counters per
// call: us_per_call (wall), app_cpu_us (this process, all threads) and web_cpu_us (the web
// process, all threads).
// Run under Xvfb: xvfb-run -a -s "-screen 0 1280x800x24" mox_shell_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "Platform/Dispatch/System/GLibMainQueue.h"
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

// The raw handler with two thread hops in between, main -> worker -> main, by the plain
// means (the bridge's thread, then the main queue), then the same immediate answer.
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

// CPU time of this process, all threads, in nanoseconds.
double appProcessCPU() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Each iteration is one batch of `calls` calls; the counters are per call.
void batches(benchmark::State& state, const char* body, int calls, const char* world = nullptr) {
  double totalMs = 0;
  const double appStart = appProcessCPU();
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
  state.counters["app_cpu_us"] = (appProcessCPU() - appStart) / 1000.0 / count;
  state.counters["web_cpu_us"] = (webProcessCPU() - webStart) / 1000.0 / count;
}

// One call at a time, through `send` (an expression of `i` giving a promise of the answer).
std::string sequentialBody(const char* setup, const char* send) {
  return std::string(setup) + R"JS(
    const t0 = performance.now();
    for (let i = 0; i < )JS" + std::to_string(kSequential) + R"JS(; ++i) await )JS" + send + R"JS(;
    return performance.now() - t0;)JS";
}

// 1000 calls in flight; each answer must be the echo of its own call.
std::string concurrentBody(const char* setup, const char* send) {
  return std::string(setup) + R"JS(
    const t0 = performance.now();
    const answers = await Promise.all(Array.from({length: 1000}, (_, i) => )JS" + send + R"JS());
    if (!answers.every((a, i) => a.number === i)) return -1;
    return performance.now() - t0;)JS";
}

// One at a time: the message of an empty call, read back as the runtime reads an answer.
constexpr const char* kRawEmpty =
    "handler.postMessage(JSON.stringify({id: String(i), plugin: 'Test', method: 'empty', "
    "options: {}})).then(JSON.parse)";
constexpr const char* kPluginEmpty = "test.empty()";
// In flight: echoes, each checked against its call (the raw handlers answer no data).
constexpr const char* kRawEcho =
    "handler.postMessage(JSON.stringify({id: String(i), plugin: 'Test', method: 'echo', "
    "options: {number: i}})).then(JSON.parse).then((a) => a.data || {number: i})";
constexpr const char* kPluginEcho = "test.echo({number: i})";
constexpr const char* kRawHandler = "const handler = window.webkit.messageHandlers.rawBench;";
constexpr const char* kHopHandler = "const handler = window.webkit.messageHandlers.hopBench;";
constexpr const char* kBridgeHandler = "const handler = window.webkit.messageHandlers.moxBridge;";
constexpr const char* kRuntime = "const test = MoxBridge.plugins.Test;";
// The crossing's page half: each call one event to the relay's world, each answer one back.
constexpr const char* kCrossing = R"JS(
    const cross = window.__crossing || (window.__crossing = (() => {
      const node = document.getElementById('crossing');
      const pending = new Map();
      let lastId = 0;
      node.addEventListener('crossinganswer', (event) => {
        const text = String(event.detail);
        const colon = text.indexOf(':');
        const id = text.slice(0, colon);
        const settle = pending.get(id);
        pending.delete(id);
        const answer = JSON.parse(text.slice(colon + 1));
        if (answer.ok === true) settle.resolve(answer.data);
        else settle.reject(new Error(answer.error));
      });
      return (method, options) => new Promise((resolve, reject) => {
        const id = String(++lastId);
        const text = JSON.stringify({id, plugin: 'Test', method, options});
        pending.set(id, {resolve, reject});
        node.dispatchEvent(new CustomEvent('crossingcall', {detail: id + ':' + text}));
      });
    })());)JS";
// Its relay half, in the relay's world, installed once.
constexpr const char* kCrossingRelay = R"JS(
    const bridge = window.webkit.messageHandlers.moxBridge;
    const node = document.getElementById('crossing');
    node.addEventListener('crossingcall', (call) => {
      const detail = String(call.detail);
      const colon = detail.indexOf(':');
      const id = detail.slice(0, colon);
      bridge.postMessage(detail.slice(colon + 1)).then((text) =>
          node.dispatchEvent(new CustomEvent('crossinganswer', {detail: id + ':' + String(text)})));
    });
    return 1;)JS";
constexpr const char* kCrossingEmpty = "cross('empty', {})";
constexpr const char* kCrossingEcho = "cross('echo', {number: i})";

void run(benchmark::State& state, const std::string& body, int calls, const char* world = nullptr) {
  batches(state, body.c_str(), calls, world);
}

void BM_RawMessage_RoundTrip(benchmark::State& state) {
  run(state, sequentialBody(kRawHandler, kRawEmpty), kSequential);
}
void BM_HopMessage_RoundTrip(benchmark::State& state) {
  run(state, sequentialBody(kHopHandler, kRawEmpty), kSequential);
}
void BM_BridgeMessage_RoundTrip(benchmark::State& state) {
  run(state, sequentialBody(kBridgeHandler, kRawEmpty), kSequential, kBridgeScriptWorld);
}
void BM_WorldCrossing_RoundTrip(benchmark::State& state) {
  run(state, sequentialBody(kCrossing, kCrossingEmpty), kSequential);
}
void BM_PluginCall_RoundTrip(benchmark::State& state) {
  run(state, sequentialBody(kRuntime, kPluginEmpty), kSequential);
}
void BM_RawMessage_Concurrent1000(benchmark::State& state) {
  run(state, concurrentBody(kRawHandler, kRawEcho), 1000);
}
void BM_HopMessage_Concurrent1000(benchmark::State& state) {
  run(state, concurrentBody(kHopHandler, kRawEcho), 1000);
}
void BM_BridgeMessage_Concurrent1000(benchmark::State& state) {
  run(state, concurrentBody(kBridgeHandler, kRawEcho), 1000, kBridgeScriptWorld);
}
void BM_WorldCrossing_Concurrent1000(benchmark::State& state) {
  run(state, concurrentBody(kCrossing, kCrossingEcho), 1000);
}
void BM_PluginCall_Concurrent1000(benchmark::State& state) {
  run(state, concurrentBody(kRuntime, kPluginEcho), 1000);
}

// CPU time (the column) is the whole app process's, the bridge thread included.
#define MOX_BRIDGE_BENCHMARK(name) \
  BENCHMARK(name)->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(2.0)
MOX_BRIDGE_BENCHMARK(BM_RawMessage_RoundTrip);
MOX_BRIDGE_BENCHMARK(BM_HopMessage_RoundTrip);
MOX_BRIDGE_BENCHMARK(BM_BridgeMessage_RoundTrip);
MOX_BRIDGE_BENCHMARK(BM_WorldCrossing_RoundTrip);
MOX_BRIDGE_BENCHMARK(BM_PluginCall_RoundTrip);
MOX_BRIDGE_BENCHMARK(BM_RawMessage_Concurrent1000);
MOX_BRIDGE_BENCHMARK(BM_HopMessage_Concurrent1000);
MOX_BRIDGE_BENCHMARK(BM_BridgeMessage_Concurrent1000);
MOX_BRIDGE_BENCHMARK(BM_WorldCrossing_Concurrent1000);
MOX_BRIDGE_BENCHMARK(BM_PluginCall_Concurrent1000);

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
  if (runInPage(kCrossingRelay, kBridgeScriptWorld) != 1) {
    std::fprintf(stderr, "the crossing's relay half did not install\n");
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
