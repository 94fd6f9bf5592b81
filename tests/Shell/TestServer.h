#pragma once
// A small HTTP server on the loopback address for the WebKit tests: it serves a folder,
// answers "/redirect?to=URL" with a 302 to URL, records every request it gets, and can
// go away and come back on the same port. Main thread (its sockets are GLib sources).
#include <libsoup/soup.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mox::test {

class TestServer {
 public:
  explicit TestServer(std::filesystem::path root) : root_(std::move(root)) {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &TestServer::handle, this, nullptr);
    start();
  }
  ~TestServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Listens on 127.0.0.1: on a free port the first time, on the same port afterwards.
  bool start() {
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, port_);
    const bool ok =
        soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &error) != FALSE;
    g_object_unref(address);
    g_object_unref(loopback);
    if (!ok) {
      g_clear_error(&error);
      return false;
    }
    if (port_ == 0) {
      GSList* uris = soup_server_get_uris(server_);
      port_ = static_cast<guint16>(g_uri_get_port(static_cast<GUri*>(uris->data)));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    return true;
  }
  // Closes the listening socket and every connection: the server is gone.
  void stop() { soup_server_disconnect(server_); }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // "METHOD /path" of every request, in order.
  const std::vector<std::string>& requests() const { return requests_; }

 private:
  static void handle(SoupServer* /*server*/, SoupServerMessage* message, const char* path,
                     GHashTable* query, gpointer self) {
    auto* server = static_cast<TestServer*>(self);
    // No connection outlives a request, so a stopped server is gone at once.
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection",
                                 "close");
    server->requests_.push_back(std::string(soup_server_message_get_method(message)) + " " + path);
    if (std::string_view(path) == "/redirect") {
      const char* to = query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "to"))
                                        : nullptr;
      soup_server_message_set_redirect(message, SOUP_STATUS_FOUND, to != nullptr ? to : "/");
      return;
    }
    std::string relative = std::string_view(path) == "/" ? "index.html" : std::string(path + 1);
    if (relative.find("..") != std::string::npos) {
      soup_server_message_set_status(message, SOUP_STATUS_FORBIDDEN, nullptr);
      return;
    }
    std::ifstream file(server->root_ / relative, std::ios::binary);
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
    soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, text.data(), text.size());
  }

  std::filesystem::path root_;
  SoupServer* server_ = nullptr;
  guint16 port_ = 0;
  std::vector<std::string> requests_;
};

}  // namespace mox::test
