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
//    an Error whose message is the plug-in's message and whose own `code` names the kind
//    of refusal (the answer's code, or "error" when it has none). A call whose JSON exceeds
//    kMaxBridgeMessageBytes is rejected at once, as is every call on a page of another
//    origin. A listener is called with the event's data object (its own copy) for every
//    event the plug-in sends under that name (Plugin::notifyListeners), in order; an
//    exception in one listener is reported and does not keep the others from running.
//    Listeners live as long as the page.
//  - The relay, in the shell's own script world, on pages of the app's origin only: the
//    one holder of the message handlers. Page script cannot see that world.
//
// The private path. The runtime and the relay talk through synchronous events on a node
// that is in no document and that only the runtime's closure and the relay hold; they
// link at document start, before any page script has run. So no listener of the page
// (window "message" listeners included) sees a call, an answer, a plug-in event or a
// console line; nothing can be forged into the path; and forwarding the console cannot
// loop. Answers and events are JSON text, JSON.parse'd: plug-in data never becomes script.
// The page's other scripts share the runtime's world but not its means: it uses only what
// it took before they ran, so no hook they put on a prototype or a global sees a call, an
// answer or an event, or reaches the channel.
//
// Frames. Both scripts run in the top frame only: a sub-frame has no runtime and no
// handler of its own. A frame of another origin (data:, srcdoc with a sandbox, a foreign
// site) cannot reach the top window's MoxBridge at all. A frame of the app's own origin
// (srcdoc, about:blank, a page of the app) can: it is the same origin, so it may read
// `parent.MoxBridge` or run code in the top window through `parent.Function`, and WebKit
// tells the shell nothing of which frame's script made a call. The shell therefore treats
// same-origin frames as the app's own page; a page that must not share its plug-ins with
// a frame gives the frame another origin (e.g. the sandbox attribute without
// allow-same-origin).
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Shell/Bridge.h"

namespace mox {

inline constexpr const char* kBridgeScriptWorld = "mox-shell";
inline constexpr const char* kBridgeMessageHandler = "moxBridge";
inline constexpr const char* kConsoleMessageHandler = "moxConsole";
// The relay's word that the top document has loaded (its load event and the page's own
// load listeners are over): a string, the document's name, which no other document has.
// Said again by a document back from the back/forward cache.
inline constexpr const char* kPageLoadedHandler = "moxPageLoaded";
// The body the shell runs in its script world to hand the page one event; its arguments
// are `kind` ("window" or "plugin"), `name` (a window event's type), `json` (a window
// event's detail, or the encoded plug-in event) and `page` (the document's name, as the
// relay said it). It gives kDeliverySeen when the event was dispatched to the page, anything
// else when it was not: the document is another (the one addressed went away), has not
// loaded, has no relay, or its runtime never linked.
inline constexpr const char* kRelayDeliverCall =
    "return typeof __moxDeliver === 'function' ? __moxDeliver(kind, name, json, page) : 'missed';";
inline constexpr const char* kDeliverySeen = "seen";

std::string bridgePageRuntimeScript(const std::vector<Bridge::PluginDescription>& plugins,
                                    bool forwardConsole);
// `appOrigin` as "scheme://host[:port]", compared with the top document's location.
std::string bridgeRelayScript(std::string_view appOrigin, bool forwardConsole);

}  // namespace mox
