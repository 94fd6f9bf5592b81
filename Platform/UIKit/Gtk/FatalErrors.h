#pragma once
// A fatal GLib error (g_error) ends a process with a trap, which a person reads as a crash
// and the kiosk's service manager records as one, core and all. The web engine logs one
// when its web process dies as it starts (it could not open the display, say): the app
// cannot go on, but that is a failure to report, not a fault of the app's own.
//
// Installed once, at the start of the process, before anything logs: such an error is
// said on standard error in a sentence of the app's and the process exits with
// kFatalErrorStatus (a failure the service manager may retry); every other message goes
// to GLib's default writer as before.
namespace mox {

inline constexpr int kFatalErrorStatus = 1;

void endFatalErrorsWithExitStatus();

}  // namespace mox
