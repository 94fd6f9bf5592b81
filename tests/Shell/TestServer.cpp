/*
 * Answers HTTP requests from files under one folder, through libsoup callbacks that run on the
 * main loop. A request enters at handle(), which logs it and then redirects it, parks it or passes
 * it to respond(). A parked message stays in held_, with its path in heldPath_, until release()
 * sends it through the same respond(). The port found by the first successful start() stays in
 * port_, so origin() holds across a stop and restart.
 */
#include "tests/Shell/TestServer.h"

#include <fstream>
#include <sstream>

namespace mox::test {

TestServer::TestServer(std::filesystem::path root, GTlsCertificate* certificate)
    : root_(std::move(root)), secure_(certificate != nullptr) {
  server_ = certificate != nullptr ? soup_server_new("tls-certificate", certificate, nullptr)
                                   : soup_server_new(nullptr, nullptr);
  // The null path makes this the handler for every path. libsoup keeps the bare `this`, so the
  // object must stay at its address.
  soup_server_add_handler(server_, nullptr, &TestServer::handle, this, nullptr);
  start();
}

TestServer::~TestServer() {
  soup_server_disconnect(server_);
  if (held_ != nullptr) {
    g_object_unref(held_);
  }
  g_object_unref(server_);
}

bool TestServer::start() {
  GError* error = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, port_);
  const auto options = secure_ ? SOUP_SERVER_LISTEN_HTTPS : static_cast<SoupServerListenOptions>(0);
  const bool ok = soup_server_listen(server_, address, options, &error) != FALSE;
  g_object_unref(address);
  g_object_unref(loopback);
  if (!ok) {
    g_clear_error(&error);
    return false;
  }
  // Port 0 let the system choose, say 40123; keeping that number makes the next start() bind 40123
  // again.
  if (port_ == 0) {
    GSList* uris = soup_server_get_uris(server_);
    port_ = static_cast<guint16>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  return true;
}

void TestServer::handle(SoupServer* /*server*/, SoupServerMessage* message, const char* path,
                        GHashTable* query, gpointer self) {
  auto* server = static_cast<TestServer*>(self);
  // No connection outlives a request, so a stopped server is gone at once.
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection",
                               "close");
  // Logged before any branch, so redirected and held requests count too. The query is left out:
  // "/redirect?to=X" is logged as "GET /redirect".
  server->requests_.push_back(std::string(soup_server_message_get_method(message)) + " " + path);
  if (std::string_view(path) == "/redirect") {
    const char* to =
        query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "to")) : nullptr;
    soup_server_message_set_redirect(message, SOUP_STATUS_FOUND, to != nullptr ? to : "/");
    return;
  }
  if (!server->holdPath_.empty() && server->holdPath_ == path) {
    // One hold() catches one request; the next for the same path is answered normally.
    server->holdPath_.clear();
    server->heldPath_ = path;
    // This reference keeps the message alive after the handler returns; pausing stops libsoup from
    // sending it unanswered.
    server->held_ = SOUP_SERVER_MESSAGE(g_object_ref(message));
    soup_server_message_pause(message);
    return;
  }
  server->respond(message, path);
}

void TestServer::release() {
  if (held_ == nullptr) {
    return;
  }
  SoupServerMessage* message = std::exchange(held_, nullptr);
  // The answer must be complete before unpausing, which lets libsoup send it.
  respond(message, heldPath_);
  soup_server_message_unpause(message);
  g_object_unref(message);
}

void TestServer::respond(SoupServerMessage* message, const std::string& path) {
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "Cache-Control",
                               "no-store");
  // The leading slash has to go: root_ / "/js/app.mjs" would drop root_ and name an absolute path.
  const std::string relative = path == "/" ? "index.html" : path.substr(1);
  if (relative.find("..") != std::string::npos) {
    soup_server_message_set_status(message, SOUP_STATUS_FORBIDDEN, nullptr);
    return;
  }
  std::ifstream file(root_ / relative, std::ios::binary);
  if (!file) {
    soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  std::ostringstream body;
  body << file.rdbuf();
  const std::string text = body.str();
  const char* type = relative.ends_with(".mjs")    ? "text/javascript"
                     : relative.ends_with(".html") ? "text/html; charset=utf-8"
                                                   : "application/octet-stream";
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  // Copied, because `text` ends with this call while libsoup sends later.
  soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, text.data(), text.size());
}

}  // namespace mox::test
