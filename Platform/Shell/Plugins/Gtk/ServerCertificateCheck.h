#pragma once
// Back-end header: what an https server's certificate says, asked apart from the web
// engine, for a load the engine interrupted without saying why (BrowserLoads).
#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

namespace mox {

// Connects to the server of the https `url` as the engine does (GIO's TLS back end and this
// machine's trust), reads what is wrong with its certificate and hangs up, sending nothing.
// `done` gets the certificate's errors (0: trusted), or nothing when no TLS connection could
// be made within a few seconds; it is never called once `cancellable` is cancelled. Main
// thread.
void checkServerCertificate(const std::string& url, GCancellable* cancellable,
                            std::function<void(std::optional<GTlsCertificateFlags>)> done);

}  // namespace mox
