#pragma once
// The JavaScript side of the bridge, injected into the top frame at document start.
//
// Two scripts cooperate:
//  - The page runtime, in the page's own world, defines window.MoxBridge:
//      MoxBridge.plugins.<JavaScript name>.<method>(options) -> Promise
//      MoxBridge.call(jsName, method, options)              -> Promise
//    A resolved promise gives the result object (undefined for no data); a rejected one
//    an Error whose message is the plug-in's message.
//  - The relay, in the shell's isolated script world, where the privileged message
//    handler lives. Page script and frames cannot see that world. The relay forwards only
//    messages whose source is the top window itself, and only while the top document is
//    of the app's origin, so neither sub-frames nor foreign frames can reach a plug-in.
// Answers come back from the relay as JSON text in a synchronous window event (no task
// hop) and are JSON.parse'd: plug-in data never becomes script.
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Shell/Bridge.h"

namespace mox {

inline constexpr const char* kBridgeScriptWorld = "mox-shell";
inline constexpr const char* kBridgeMessageHandler = "moxBridge";
inline constexpr const char* kConsoleMessageHandler = "moxConsole";

std::string bridgePageRuntimeScript(const std::vector<Bridge::PluginDescription>& plugins,
                                    bool forwardConsole);
// `appOrigin` as "scheme://host[:port]", compared with the top document's location.
std::string bridgeRelayScript(std::string_view appOrigin, bool forwardConsole);

}  // namespace mox
