// The app's process entry. `--bridge-stdio` runs the same app without a display, driven
// by JSON lines on standard input (for scripts and tests).
#include "App/AppDelegate.h"
#include "Platform/Shell/BridgeStdio.h"
#include "Platform/UIKit/UIClass.h"

int main(int argc, char* argv[]) {
  using namespace mox;
  if (bridgeStdioRequested(argc, argv)) {
    return BridgeStdioMain(argc, argv, std::nullopt, NSStringFromClass<AppDelegate>());
  }
  return UIApplicationMain(argc, argv, std::nullopt, NSStringFromClass<AppDelegate>());
}
