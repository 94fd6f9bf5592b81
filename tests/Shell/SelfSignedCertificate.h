#pragma once
// What the WebKit tests serve https with: a certificate this machine cannot trust, made at
// test time. Main thread.
#include <gio/gio.h>

#include <filesystem>
#include <string>

namespace mox::test {

// A certificate for 127.0.0.1 signed by itself, and its key, made by openssl in `folder`:
// a server this machine cannot trust. Null when openssl fails (it says why on stderr).
inline GTlsCertificate* makeSelfSignedCertificate(const std::filesystem::path& folder) {
  const std::string certificate = folder / "server.pem";
  const std::string key = folder / "server.key";
  const char* argv[] = {"openssl",
                        "req",
                        "-x509",
                        "-newkey",
                        "ec",
                        "-pkeyopt",
                        "ec_paramgen_curve:prime256v1",
                        "-nodes",
                        "-days",
                        "2",
                        "-subj",
                        "/CN=127.0.0.1",
                        "-addext",
                        "subjectAltName=IP:127.0.0.1,DNS:localhost",
                        "-keyout",
                        key.c_str(),
                        "-out",
                        certificate.c_str(),
                        nullptr};
  gint status = -1;
  if (g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                   nullptr, nullptr, nullptr, nullptr, &status, nullptr) == FALSE ||
      !g_spawn_check_wait_status(status, nullptr)) {
    return nullptr;
  }
  return g_tls_certificate_new_from_files(certificate.c_str(), key.c_str(), nullptr);
}

}  // namespace mox::test
