/*
 * Opens a TLS connection to a url's server only to learn what the handshake makes of its
 * certificate, then closes it. One heap-allocated Check travels through the signal handlers to
 * onConnected, which frees it and reports: zero flags for an accepted certificate, the error flags
 * for a refused one, nothing when the connection failed for another reason.
 */
#include "Platform/Shell/Plugins/Gtk/ServerCertificateCheck.h"

#include <memory>
#include <utility>

namespace mox {

namespace {

// Limits how long a silent server can hold up the check; a timeout ends with no verdict.
constexpr guint kTimeoutSeconds = 10;

struct Check {
  std::function<void(std::optional<GTlsCertificateFlags>)> done;
  GCancellable* cancellable = nullptr;  // held
  bool refused = false;                 // the handshake refused the certificate
  GTlsCertificateFlags errors = static_cast<GTlsCertificateFlags>(0);
};

// Emitted only when verification finds a problem, so an untouched refused flag after a failure
// points to some other cause.
gboolean onAcceptCertificate(GTlsConnection* /*connection*/, GTlsCertificate* /*certificate*/,
                             GTlsCertificateFlags errors, gpointer data) {
  auto* check = static_cast<Check*>(data);
  check->refused = true;
  check->errors = errors;
  return FALSE;  // never accepted: the check sends nothing over a connection it doubts
}

void onEvent(GSocketClient* /*client*/, GSocketClientEvent event,
             GSocketConnectable* /*connectable*/, GIOStream* connection, gpointer data) {
  // The TLS connection first exists at this event, just before the handshake, so the handler is in
  // place in time.
  if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && G_IS_TLS_CONNECTION(connection)) {
    g_signal_connect(connection, "accept-certificate", G_CALLBACK(&onAcceptCertificate), data);
  }
}

void onConnected(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Check> check(static_cast<Check*>(data));
  GError* error = nullptr;
  GSocketConnection* connection =
      g_socket_client_connect_to_uri_finish(G_SOCKET_CLIENT(source), result, &error);
  std::optional<GTlsCertificateFlags> answer;
  if (connection != nullptr) {
    answer = static_cast<GTlsCertificateFlags>(0);
    g_io_stream_close_async(G_IO_STREAM(connection), G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
    g_object_unref(connection);
  } else if (check->refused) {
    answer = check->errors;
  }
  g_clear_error(&error);
  // Must precede the end of this function, where the Check that the handlers point to is freed.
  g_signal_handlers_disconnect_by_data(source, check.get());
  g_object_unref(source);
  // Read here rather than from the error, so a cancel that arrives after the connection succeeded
  // still keeps done from running.
  const bool cancelled = g_cancellable_is_cancelled(check->cancellable) != FALSE;
  g_object_unref(check->cancellable);
  if (!cancelled) {
    check->done(answer);
  }
}

}  // namespace

// Returns at once; done runs later from the main loop, or not at all once cancelled. The
// cancellable must not be null. Port 443 applies when the url names none.
void checkServerCertificate(const std::string& url, GCancellable* cancellable,
                            std::function<void(std::optional<GTlsCertificateFlags>)> done) {
  auto check = std::make_unique<Check>();
  check->done = std::move(done);
  check->cancellable = G_CANCELLABLE(g_object_ref(cancellable));
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_tls(client, TRUE);
  g_socket_client_set_timeout(client, kTimeoutSeconds);
  g_signal_connect(client, "event", G_CALLBACK(&onEvent), check.get());
  // The client is let go of in onConnected, with the check.
  g_socket_client_connect_to_uri_async(client, url.c_str(), 443, cancellable, &onConnected,
                                       check.release());
}

}  // namespace mox
