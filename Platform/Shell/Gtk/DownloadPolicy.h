#pragma once
// Back-end header: what becomes of the downloads of a WebKit network session. Pages start
// downloads by script without a click (a hundred files in seconds, named as the page
// likes), so no download writes a file unless the rule lets it:
//  - refused: cancelled before it has a file, and reported on standard error and on the
//    page's console;
//  - ask where to save: written only to a file the person chooses in a save dialog over the
//    page's window; closing the dialog cancels it.
// Main thread. WebKit and GTK inside.
#include <webkit/webkit.h>

#include "Platform/Configuration/KioskPolicy.h"

namespace mox {

// Applies `rule` to every later download of `session`, once per session (a second call
// for the same session changes nothing).
void applyDownloadPolicy(WebKitNetworkSession* session, KioskPolicy::Downloads rule);

}  // namespace mox
