#include <cstring>

#include "Platform/Dispatch/Dispatch.h"
#include "Platform/Dispatch/System/GLibMainQueue.h"
#include "Platform/UIKit/Gtk/FatalErrors.h"
#include "Platform/UIKit/Gtk/GtkApplicationHost.h"

namespace mox {

int UIApplicationMain(int argc, char* argv[], const std::optional<String>& principalClassName,
                      const std::optional<String>& delegateClassName) {
  // Before anything logs: the web engine's fatal error at start becomes a sentence and an
  // exit status instead of a trap.
  endFatalErrorsWithExitStatus();
  // The main queue is the GLib main loop that GTK runs.
  DispatchQueue::setMainBackend(std::make_shared<GLibMainQueue>());

  // Options ("--name" or "--name=value") are for the frameworks and stay out of GTK's
  // way; every other argument is a URL to open.
  std::vector<std::string> options;
  std::vector<std::string> openArguments{argc > 0 ? argv[0] : "mox"};
  GtkApplicationHost::Options hostOptions;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--", 2) == 0 && argv[i][2] != '\0') {
      options.emplace_back(argv[i]);
      if (std::strcmp(argv[i], "--new-instance") == 0) {
        hostOptions.nonUnique = true;
      }
      if (std::strcmp(argv[i], "--kiosk") == 0) {
        hostOptions.kiosk = true;
      }
    } else {
      openArguments.emplace_back(argv[i]);
    }
  }
  GtkApplicationHost host(std::move(options), hostOptions, principalClassName, delegateClassName);
  return host.run(std::move(openArguments));
}

}  // namespace mox
