// Serving the web directory: nothing outside it, the right types, and the app's origin.
#include <gtest/gtest.h>

#include <fstream>

#include "Platform/Shell/WebAppSource.h"

namespace mox {
namespace {

namespace fs = std::filesystem;

// Builds a fresh tree on disk for each test. The served root sits one level below base_, so files
// outside the root really exist and a refusal can't be mistaken for a missing file.
class WebDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run side by side out of each
    // other's directories.
    base_ = fs::temp_directory_path() /
            ("mox-webdir-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left under the same name. A leftover link would make
    // create_symlink throw and fail the setup.
    fs::remove_all(base_);
    root_ = base_ / "www";
    fs::create_directories(root_ / "js");
    fs::create_directories(root_ / "empty");
    write(root_ / "index.html");
    write(root_ / "js" / "app.mjs");
    write(root_ / "a b.css");
    // Lies beside the root, not in it: "/../secret.txt" joined to the root names this existing
    // file, so the expected 403 comes from the boundary and not from a failed lookup.
    write(base_ / "secret.txt");
    // Has its own index.html, so both "/leakdir/" and "/leakdir/index.html" lead to a real page
    // outside the root.
    fs::create_directories(base_ / "outside");
    write(base_ / "outside" / "index.html");
    fs::create_symlink(base_ / "secret.txt", root_ / "leak.txt");
    fs::create_symlink(base_ / "outside", root_ / "leakdir");
    // The links above leave the root, while this one ends inside it. Together they show that the
    // link's target decides, not the fact that it is a link.
    fs::create_symlink(root_ / "js" / "app.mjs", root_ / "alias.mjs");
    // Nothing creates "nowhere", and create_symlink doesn't check its target. The path resolves to
    // no file, so 404 is expected even though the target would lie outside the root.
    fs::create_symlink(base_ / "nowhere", root_ / "dangling");
  }
  void TearDown() override { fs::remove_all(base_); }
  // The temporary stream is closed at the end of the statement, so the file is complete on return.
  // The parent directory must already exist: ofstream doesn't create it, and a failed open goes
  // unreported here.
  static void write(const fs::path& file) { std::ofstream(file) << "x"; }

  fs::path base_;
  fs::path root_;
};

TEST_F(WebDirectoryTest, PathsResolveInsideTheDirectoryOnly) {
  struct Row {
    const char* path;
    int status;
    const char* file;  // relative to the root, when served
  };
  // The 403 rows name something that exists outside the root, the 404 rows something that can't be
  // served at all. For example, "/%2e%2e/secret.txt" decodes to "/../secret.txt" and must be
  // refused just like the plain spelling, so the check has to follow the decoding.
  const Row rows[] = {
      {"/", 200, "index.html"},
      {"", 200, "index.html"},
      {"/index.html", 200, "index.html"},
      {"/js/app.mjs", 200, "js/app.mjs"},
      {"/js/../index.html", 200, "index.html"},  // ".." that stays inside
      {"/a%20b.css", 200, "a b.css"},            // percent-encoded
      {"/alias.mjs", 200, "js/app.mjs"},         // a link that stays inside
      {"/../secret.txt", 403, nullptr},          // ".." out of the directory
      {"/js/../../secret.txt", 403, nullptr},
      {"/%2e%2e/secret.txt", 403, nullptr},   // encoded ".."
      {"/..%2fsecret.txt", 403, nullptr},     // encoded separator
      {"/leak.txt", 403, nullptr},            // a link to a file outside
      {"/leakdir/index.html", 403, nullptr},  // through a linked directory
      {"/leakdir/", 403, nullptr},
      {"/missing.html", 404, nullptr},
      {"/dangling", 404, nullptr},
      {"/empty/", 404, nullptr},                     // a directory without index.html
      {"/index.html%00.png", 404, nullptr},          // NUL
      {"/js%5c..%5c..%5csecret.txt", 404, nullptr},  // backslashes
      {"/%zz", 404, nullptr},                        // bad encoding
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    WebResource resource = resolveWebResource(root_, row.path);
    EXPECT_EQ(resource.status, row.status);
    // Refused and missing paths have a null file, so only their status is compared.
    if (row.file != nullptr) {
      // canonical() follows links, so "/alias.mjs" must yield the real path of js/app.mjs. It also
      // keeps the comparison valid when the temporary directory is itself reached through a link.
      EXPECT_EQ(resource.file, fs::canonical(root_ / row.file));
    }
  }
}

TEST(WebAppSourceTest, MimeTypesLetModulesStylesAndImagesWork) {
  struct Row {
    const char* file;
    const char* type;
  };
  // Browsers run module scripts only under a JavaScript type, and streaming WebAssembly
  // compilation needs application/wasm. "APP.MJS" requires the extension to match in any case; an
  // unknown extension and none at all share the binary fallback.
  const Row rows[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"APP.MJS", "text/javascript; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},
      {"d.json", "application/json"},
      {"i.svg", "image/svg+xml"},
      {"i.png", "image/png"},
      {"f.woff2", "font/woff2"},
      {"m.wasm", "application/wasm"},
      {"noext", "application/octet-stream"},
      {"x.exe", "application/octet-stream"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(mimeTypeForPath(row.file), row.type);
  }
}

TEST(WebAppSourceTest, OriginsCompareSchemeHostAndPort) {
  struct Row {
    const char* url;
    std::optional<std::string> origin;
  };
  const Row rows[] = {
      {"mox-app://bundle/index.html", "mox-app://bundle"},
      {"https://Queue.Example:443/x", "https://queue.example"},
      {"https://queue.example:8443/x", "https://queue.example:8443"},
      {"http://queue.example:80", "http://queue.example"},
      {"https://queue.example/room#now", "https://queue.example"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"/room/7", std::nullopt},
      {"data:text/html,hi", std::nullopt},
      {"about:blank", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(originOf(row.url), row.origin);
  }
  // A name that only starts like an address is no address, and no origin of one: its origin
  // is the whole name, or none where the URL parser would cut the name short after the
  // address (Boost.URL 1.81; 1.83 reads the whole name).
  const Row names[] = {
      {"https://10.0.0.5.attacker.example/", "https://10.0.0.5.attacker.example"},
      {"http://127.0.0.1.nip.io/", "http://127.0.0.1.nip.io"},
  };
  for (const auto& row : names) {
    SCOPED_TRACE(row.url);
    const auto origin = originOf(row.url);
    EXPECT_TRUE(origin == std::nullopt || origin == row.origin) << origin.value_or("");
  }
}

TEST(WebAppSourceTest, TheAppsOriginIsItsStartURLsOrigin) {
  // Left without a server URL, so its origin is that of the bundled pages.
  WebAppConfiguration bundled;
  WebAppConfiguration served;
  served.serverURL = "https://venue.example/app/";
  WebAppConfiguration byAddress;
  byAddress.serverURL = "https://10.0.0.5/";
  struct Row {
    // A reference, so the configurations must outlive the table; they are declared before it in
    // the same test.
    const WebAppConfiguration& configuration;
    const char* url;
    bool isAppOrigin;
  };
  const Row rows[] = {
      {bundled, "mox-app://bundle/rooms?x=1#y", true},
      {bundled, "MOX-APP://BUNDLE/", true},
      {bundled, "mox-app://bundle.example/", false},
      {bundled, "mox://room/1", false},
      {served, "https://venue.example:443/other/path", true},
      {served, "https://venue.example.evil/", false},
      {served, "http://venue.example/", false},
      {served, "https://venue.example:8443/", false},
      {served, "mox-app://bundle/", false},
      {byAddress, "https://10.0.0.5/queue", true},
      {byAddress, "https://10.0.0.5.attacker.example/", false},
      // No origin at all: never the app's, whatever it was loaded from.
      {bundled, "about:blank", false},
      {served, "data:text/html,hi", false},
      {bundled, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(row.configuration.isAppOrigin(row.url), row.isAppOrigin);
  }
}

TEST(WebAppSourceTest, ConfigurationFromTheCommandLine) {
  std::string error;
  auto bundled = WebAppConfiguration::fromArguments({"--web-dir=/srv/www"}, &error);
  EXPECT_EQ(bundled.webDirectory, "/srv/www");
  // The start URL ends in a slash and the origin doesn't, so the two strings aren't
  // interchangeable.
  EXPECT_EQ(bundled.startURL(), "mox-app://bundle/");
  EXPECT_EQ(bundled.appOrigin(), "mox-app://bundle");
  EXPECT_TRUE(error.empty());

  auto served = WebAppConfiguration::fromArguments(
      {"--server-url=https://dev.example:8443/app/", "--console"}, &error);
  // The start URL keeps the path "/app/", while the origin below stops after the port.
  EXPECT_EQ(served.startURL(), "https://dev.example:8443/app/");
  EXPECT_EQ(served.appOrigin(), "https://dev.example:8443");
  EXPECT_TRUE(served.forwardConsole);

  // Not a web server address: refused with a reason, the directory is used.
  auto refused = WebAppConfiguration::fromArguments({"--server-url=file:///etc/"}, &error);
  EXPECT_FALSE(refused.serverURL);
  // The message has to quote the refused address, so that whoever started the program can see
  // which argument was wrong.
  EXPECT_NE(error.find("file:///etc/"), std::string::npos);
}

// Plain http is readable and changeable by anyone on the venue's network: only this
// machine's loopback addresses, or the explicit option, may serve the page over it.
TEST(WebAppSourceTest, ServerURLsAreHttpsOrLoopbackUnlessInsecureIsAllowed) {
  struct Row {
    const char* url;
    bool allowInsecure;
    bool accepted;
  };
  const Row rows[] = {
      {"https://queue.example/app/", false, true},
      {"HTTPS://queue.example", false, true},
      {"http://queue.example/app/", false, false},  // the network could change it
      {"http://127.0.0.1:8080/", false, true},      // loopback, for development
      {"http://127.1.2.3/", false, true},           // all of 127.0.0.0/8
      {"http://[::1]:8080/", false, true},
      {"http://localhost:3000/", false, true},
      {"http://LocalHost/", false, true},
      {"http://app.localhost/", false, false},      // a name for a resolver
      {"http://127.0.0.1.nip.io/", false, false},   // a name, not 127.0.0.1
      {"http://localhost.example/", false, false},  // a name that only starts so
      {"http://128.0.0.1/", false, false},
      {"http://[::2]/", false, false},
      {"http://192.168.1.20/", false, false},
      {"http://192.168.1.20/", true, true},   // the explicit option
      {"ftp://queue.example/", true, false},  // never a web server
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    std::vector<std::string> arguments{std::string("--server-url=") + row.url};
    if (row.allowInsecure) {
      arguments.emplace_back(kAllowInsecureServerOption);
    }
    // Fresh for each row, so the message of one refusal can't make the next row look refused.
    std::string error;
    auto configuration = WebAppConfiguration::fromArguments(arguments, &error);
    EXPECT_EQ(configuration.serverURL.has_value(), row.accepted);
    // A message is present exactly when the URL was refused.
    EXPECT_EQ(error.empty(), row.accepted) << error;
    // The flag is kept even if the URL is turned down, as in the ftp row.
    EXPECT_EQ(configuration.allowInsecureServer, row.allowInsecure);
  }
}

TEST(WebAppSourceTest, TheKioskSwitchKeepsLinksInside) {
  // No arguments at all is a valid command line, and the error pointer may be left out.
  EXPECT_TRUE(WebAppConfiguration::fromArguments({}).openExternalLinks);
  EXPECT_FALSE(WebAppConfiguration::fromArguments({kKioskOption}).openExternalLinks);
}

}  // namespace
}  // namespace mox
