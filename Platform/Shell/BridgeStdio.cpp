/*
 * Runs the app without a display and turns standard input into bridge calls. Launching and
 * activating the application yields a scene, and the controller at the root of its window supplies
 * the bridge. A reader thread then posts the input lines to the main queue, which a GLib loop on
 * the calling thread works off. The loop quits once the input has ended and the bridge has no call
 * pending.
 */
#include "Platform/Shell/BridgeStdio.h"

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Dispatch/System/GLibMainQueue.h"
#include "Platform/Shell/Bridge.h"
#include "Platform/Shell/BridgeMessage.h"
#include "Platform/Shell/BridgeViewController.h"
#include "Platform/UIKit/Testing/HeadlessApplication.h"
#include "Platform/UIKit/UISystemServices.h"
#include "Platform/UIKit/UIWindow.h"

namespace mox {

namespace {

// A null scene, a scene of another kind and one without a bridge controller at a window's root
// give nothing. The first such controller decides, even when its own bridge is still null.
std::shared_ptr<Bridge> bridgeOfScene(const std::shared_ptr<UIScene>& scene) {
  auto* windowScene = dynamic_cast<UIWindowScene*>(scene.get());
  if (windowScene == nullptr) {
    return nullptr;
  }
  for (const auto& window : windowScene->windows()) {
    if (auto controller =
            std::dynamic_pointer_cast<BridgeViewController>(window->rootViewController())) {
      return controller->shellBridge();
    }
  }
  return nullptr;
}

// Flushed per line, because standard output into a pipe is block buffered and a script waiting for
// its answer would otherwise hang.
void writeLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// getline strips only the line feed, so the carriage return of a CRLF blank line has to count as
// blank here.
bool isBlank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

bool bridgeStdioRequested(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    // Whole-argument match: the option with anything appended to it does not count.
    if (std::strcmp(argv[i], kBridgeStdioOption) == 0) {
      return true;
    }
  }
  return false;
}

int BridgeStdioMain(int argc, char* argv[], const std::optional<String>& principalClassName,
                    const std::optional<String>& delegateClassName) {
  // Installed before the services and the app start, so that what they put on the main queue lands
  // in the loop run below.
  DispatchQueue::setMainBackend(std::make_shared<GLibMainQueue>());
  // Drops the program name: an argc of 3 gives two arguments. With an argc of 0 the range is empty
  // instead of running backwards.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

  const auto services = startSystemServices(UISystemServiceContext{false, {}});
  HeadlessApplication application(std::move(arguments));
  std::string error;
  if (!application.launch(principalClassName, delegateClassName, &error)) {
    std::fprintf(stderr, "%s: %s\n", kBridgeStdioOption, error.c_str());
    return 1;
  }
  std::shared_ptr<Bridge> bridge = bridgeOfScene(application.activate());
  if (!bridge) {
    std::fprintf(stderr, "%s: the first scene has no bridge controller with a bridge.\n",
                 kBridgeStdioOption);
    return 1;
  }

  // Plug-in events are lines of their own among the answers, in the order they come.
  bridge->setEventSink([](Bridge::PluginEvent event) {
    if (auto line = encodePluginEvent(event.plugin, event.event, event.data)) {
      writeLine(*line);
    } else {
      std::fprintf(stderr, "mox shell: an event of %s was dropped: it is not valid UTF-8.\n",
                   event.plugin.c_str());
    }
  });

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  bool inputEnded = false;
  auto finishIfDone = [&] {
    // Asked after each answer and at the end of input, since either can come last: with two calls
    // open at the end of input, the second answer quits the loop.
    if (inputEnded && bridge->pendingCallCount() == 0) {
      g_main_loop_quit(loop);
    }
  };
  // Standard input blocks, so it is read on its own thread; every line is handled on the
  // main thread, in order, like a message from a web view.
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (isBlank(line)) {
        continue;
      }
      // The line is copied because the reader overwrites it with the next one. The rest is
      // captured by reference and lives in this frame past the join.
      DispatchQueue::main().async([&, line] {
        bridge->receive(line, [&](std::string answer) {
          writeLine(answer);
          finishIfDone();
        });
      });
    }
    // Queued behind the lines, so the end cannot overtake a line that still waits to be handled.
    DispatchQueue::main().async([&] {
      inputEnded = true;
      finishIfDone();
    });
  });
  g_main_loop_run(loop);
  // The loop quits only after the reader posted its last block, so this does not wait for input.
  // Destroying an unjoined thread would terminate the process.
  reader.join();
  g_main_loop_unref(loop);
  bridge.reset();
  return 0;
}

}  // namespace mox
