#pragma once
// The JavaScript side of the bridge, injected into the top frame at document start.
//
// Two scripts cooperate:
//  - The page runtime, in the page's own world, defines window.MoxBridge:
//      MoxBridge.plugins.<JavaScript name>.<method>(options) -> Promise
//      MoxBridge.call(jsName, method, options)              -> Promise
//      MoxBridge.addListener(jsName, eventName, callback)   -> {remove()}
//      MoxBridge.plugins.<JavaScript name>.addListener(eventName, callback), the same
//      MoxBridge.removeAllListeners(jsName)
//    A resolved promise gives the result object (undefined for no data); a rejected one
//    an Error whose message is the plug-in's message. A listener is called with the
//    event's data object (its own copy) for every event the plug-in sends under that
//    name (Plugin::notifyListeners), in order; an exception in one listener is reported
//    and does not keep the others from running. Listeners live as long as the page.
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
// The body the shell runs in its script world to hand the page one event; its arguments
// are `kind` ("window" or "plugin"), `name` (a window event's type) and `json` (a window
// event's detail, or the encoded plug-in event).
inline constexpr const char* kRelayDeliverCall =
    "if (typeof __moxDeliver === 'function') __moxDeliver(kind, name, json);";

std::string bridgePageRuntimeScript(const std::vector<Bridge::PluginDescription>& plugins,
                                    bool forwardConsole);
// `appOrigin` as "scheme://host[:port]", compared with the top document's location.
std::string bridgeRelayScript(std::string_view appOrigin, bool forwardConsole);

}  // namespace mox
