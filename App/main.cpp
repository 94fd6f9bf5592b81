// The app's process entry. `--bridge-stdio` runs the same app without a display, driven
// by JSON lines on standard input (for scripts and tests). The platform first answers
// --help and --version and merges the venue's settings into the arguments.
#include "App/AppDelegate.h"
#include "Platform/Configuration/LaunchConfiguration.h"
#include "Platform/Shell/BridgeStdio.h"
#include "Platform/UIKit/UIClass.h"

int main(int argc, char* argv[]) {
  using namespace mox;
  LaunchArguments launch(argc, argv);
  if (auto status = launch.exitStatus()) {
    return *status;
  }
  if (bridgeStdioRequested(launch.argc(), launch.argv())) {
    return BridgeStdioMain(launch.argc(), launch.argv(), std::nullopt,
                           NSStringFromClass<AppDelegate>());
  }
  return UIApplicationMain(launch.argc(), launch.argv(), std::nullopt,
                           NSStringFromClass<AppDelegate>());
}
