#pragma once
// A small HTTP server on the loopback address for the WebKit tests: it serves a folder,
// answers "/redirect?to=URL" with a 302 to URL, records every request it gets, can hold
// the answer to a request until the test releases it, and can go away and come back on the
// same port. Nothing it serves may be cached. With a certificate, it serves https. Main
// thread (its sockets are GLib sources).
#include <libsoup/soup.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace mox::test {

class TestServer {
 public:
  // `certificate` (with its private key), when given, makes it an https server.
  explicit TestServer(std::filesystem::path root, GTlsCertificate* certificate = nullptr);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Listens on 127.0.0.1: on a free port the first time, on the same port afterwards.
  bool start();
  // Closes the listening socket and every connection: the server is gone.
  void stop() { soup_server_disconnect(server_); }

  std::string origin() const {
    return (secure_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
  }
  // "METHOD /path" of every request, in order.
  const std::vector<std::string>& requests() const { return requests_; }

  // The next request for `path` gets no answer until release().
  void hold(std::string path) { holdPath_ = std::move(path); }
  // A request is held now.
  bool holding() const { return held_ != nullptr; }
  void release();

 private:
  static void handle(SoupServer* server, SoupServerMessage* message, const char* path,
                     GHashTable* query, gpointer self);
  // Answers `message` with the file at `path`.
  void respond(SoupServerMessage* message, const std::string& path);

  std::filesystem::path root_;
  bool secure_ = false;
  SoupServer* server_ = nullptr;
  std::string holdPath_;
  std::string heldPath_;
  SoupServerMessage* held_ = nullptr;
  guint16 port_ = 0;
  std::vector<std::string> requests_;
};

}  // namespace mox::test
