#pragma once
// The scriptable bridge: the app's own delegates, bridge controller and plug-ins, run
// without a display, driven by one JSON call per line on standard input (BridgeMessage.h)
// and answering with one JSON line per answer on standard output, in the order the
// answers come. A plug-in's event is a line of its own among them,
// {"event":"changed","plugin":"MoxShare","data":{...}}. Reports go to standard error. At the end of input it waits until every
// call has been answered, then ends.
//
//   int main(int argc, char* argv[]) {
//     if (bridgeStdioRequested(argc, argv))
//       return BridgeStdioMain(argc, argv, std::nullopt, NSStringFromClass<AppDelegate>());
//     return UIApplicationMain(argc, argv, std::nullopt, NSStringFromClass<AppDelegate>());
//   }
//
//   $ echo '{"id":1,"plugin":"MoxLiveActivity","method":"status"}' | mox --bridge-stdio
#include <optional>

#include "Platform/Foundation/String.h"

namespace mox {

inline constexpr const char* kBridgeStdioOption = "--bridge-stdio";

bool bridgeStdioRequested(int argc, char* argv[]);

// Exit status 0 at the end of input; 1 when the application could not be launched or its
// first scene has no bridge controller at the root of its window.
int BridgeStdioMain(int argc, char* argv[], const std::optional<String>& principalClassName,
                    const std::optional<String>& delegateClassName);

}  // namespace mox
