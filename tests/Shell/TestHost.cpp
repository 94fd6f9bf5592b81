// A small app for the shell's tests and benchmarks: the test plug-in in every window,
// and the scriptable bridge with --bridge-stdio.
#include "Platform/Shell/BridgeStdio.h"
#include "tests/Shell/TestDelegates.h"

int main(int argc, char* argv[]) {
  using namespace mox;
  if (bridgeStdioRequested(argc, argv)) {
    return BridgeStdioMain(argc, argv, std::nullopt, NSStringFromClass<test::TestAppDelegate>());
  }
  return UIApplicationMain(argc, argv, std::nullopt, NSStringFromClass<test::TestAppDelegate>());
}
