// The shell's own windows in real WebKitGTK under Xvfb: the in-app browser over a page
// served on loopback, and the share window's QR code read back from its picture with
// zbarimg. The test page (www/) drives the plug-ins as a web application would and
// reports through the test plug-in. One application for the whole program.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "Platform/Shell/Plugins/Gtk/GtkBrowserWindow.h"
#include "Platform/Shell/Plugins/Gtk/GtkShareWindow.h"
#include "tests/Shell/Gtk/TestApplication.h"
#include "tests/Shell/SelfSignedCertificate.h"

namespace mox {
namespace {

// A page on loopback: plain http, or https with `certificate`.
class LoopbackSite {
 public:
  explicit LoopbackSite(GTlsCertificate* certificate = nullptr)
      : server_(soup_server_new("tls-certificate", certificate, nullptr)),
        scheme_(certificate != nullptr ? "https" : "http") {
    soup_server_add_handler(server_, nullptr, &LoopbackSite::serve, this, nullptr);
    GError* error = nullptr;
    soup_server_listen_local(
        server_, 0,
        static_cast<SoupServerListenOptions>(
            SOUP_SERVER_LISTEN_IPV4_ONLY | (certificate != nullptr ? SOUP_SERVER_LISTEN_HTTPS : 0)),
        &error);
    EXPECT_EQ(error, nullptr);
    GSList* uris = soup_server_get_uris(server_);
    port_ = static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~LoopbackSite() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  static void serve(SoupServer* /*server*/, SoupServerMessage* message, const char* path,
                    GHashTable* /*query*/, gpointer /*self*/) {
    const std::string page =
        std::string("<!doctype html><title>Queue</title><body style='font-family:sans-serif;"
                    "margin:2em'><h1>Queue of ") +
        path + "</h1><p>Now singing: nobody yet.</p><ol><li>Moonlight Parade</li><li>Harbour "
               "Lights</li></ol></body>";
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, page.data(),
                                     page.size());
  }
  SoupServer* server_;
  std::string scheme_;
  guint port_ = 0;
};

// A certificate for 127.0.0.1 signed by nobody this machine trusts, made in a folder of
// the test's own and gone with it.
class SelfSignedCertificate {
 public:
  SelfSignedCertificate() {
    char pattern[] = "/tmp/mox-browser-tls-XXXXXX";
    EXPECT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    certificate_ = test::makeSelfSignedCertificate(folder_);
  }
  ~SelfSignedCertificate() {
    g_clear_object(&certificate_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  GTlsCertificate* get() const { return certificate_; }

 private:
  std::filesystem::path folder_;
  GTlsCertificate* certificate_ = nullptr;
};

// A loopback port nothing listens on: bound, then closed.
guint closedPort() {
  GError* error = nullptr;
  GSocket* socket =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  g_socket_bind(socket, any, FALSE, &error);
  GSocketAddress* bound = g_socket_get_local_address(socket, &error);
  const guint port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_socket_close(socket, nullptr);
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(loopback);
  g_object_unref(socket);
  EXPECT_EQ(error, nullptr);
  g_clear_error(&error);
  return port;
}

class PluginWindowsTest : public test::TestApplicationTest {
 protected:
  static std::vector<std::string> lines() { return test::ReportLog::shared().snapshot(); }

  static void run(UIScene& scene, const std::string& scenario) {
    openIn(scene, "mox-test://run/" + scenario);
  }
  // The shown top-level window of that name, once it has a size.
  static GtkWindow* windowNamed(const char* name) {
    GtkWindow* found = nullptr;
    test::runMainLoopUntil([&] { return (found = test::shownWindow(name)) != nullptr; });
    return found;
  }
  // Runs `script` in the web view; its value as text.
  static std::string evaluate(WebKitWebView* view, const char* script) {
    std::optional<std::string> result;
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* out = static_cast<std::optional<std::string>*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (value == nullptr) {
            *out = std::string("error: ") + error->message;
            g_error_free(error);
            return;
          }
          gchar* text = jsc_value_to_string(value);
          *out = text;
          g_free(text);
          g_object_unref(value);
        },
        &result);
    test::runMainLoopUntil([&] { return result.has_value(); });
    return result.value_or("no answer");
  }
  // The names of the icons shown in `root`.
  static std::vector<std::string> iconsIn(GtkWidget* root) {
    std::vector<std::string> names;
    if (GTK_IS_IMAGE(root) && gtk_image_get_icon_name(GTK_IMAGE(root)) != nullptr) {
      names.emplace_back(gtk_image_get_icon_name(GTK_IMAGE(root)));
    }
    for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
      auto more = iconsIn(child);
      names.insert(names.end(), more.begin(), more.end());
    }
    return names;
  }
  static GtkWidget* buttonLabelled(GtkWidget* root, const char* label) {
    if (GTK_IS_BUTTON(root) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(root)), label) == 0) {
      return root;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
      if (GtkWidget* found = buttonLabelled(child, label)) {
        return found;
      }
    }
    return nullptr;
  }
  static std::string zbar(const std::filesystem::path& picture) {
    const std::string command = "zbarimg --raw -q '" + picture.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      out.append(buffer, got);
    }
    ::pclose(pipe);
    return out;
  }
  // Where pictures go: MOX_SHELL_PLUGINS_PICTURES (for the docs) or the test's own folder.
  static std::filesystem::path pictureFolder() {
    if (const char* folder = std::getenv("MOX_SHELL_PLUGINS_PICTURES")) {
      return folder;
    }
    return std::filesystem::path(MOX_TEST_BINARY_DIR);
  }
};

std::string escapedQuery(const std::string& text) {
  gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string result = escaped;
  g_free(escaped);
  return result;
}

TEST_F(PluginWindowsTest, TheBrowserShowsThePageWithoutABridgeAndItsClosingReachesThePage) {
  LoopbackSite site;
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  const std::string page = site.url("/room-1");
  run(*scene, "open?url=" + escapedQuery(page));
  ASSERT_TRUE(waitFor("browser loaded " + page));
  GtkWindow* browser = windowNamed(kBrowserWindowName);
  ASSERT_NE(browser, nullptr);
  auto* view = WEBKIT_WEB_VIEW(gtk_window_get_child(browser));

  // Nothing of the bridge in the browser's page, and nothing of the app's data.
  EXPECT_EQ(evaluate(view, "document.querySelector('h1').textContent"), "Queue of /room-1");
  EXPECT_EQ(evaluate(view, "typeof window.MoxBridge"), "undefined");
  EXPECT_EQ(evaluate(view, "String(!!(window.webkit && window.webkit.messageHandlers && "
                           "window.webkit.messageHandlers.moxBridge))"),
            "false");
  EXPECT_TRUE(webkit_network_session_is_ephemeral(webkit_web_view_get_network_session(view)));
  EXPECT_EQ(std::string(gtk_window_get_title(browser)), "127.0.0.1 — Not secure");
  if (std::getenv("MOX_SHELL_PLUGINS_PICTURES") != nullptr) {
    test::Picture::of(browser).save(pictureFolder() / "browser.png");
  }

  // open while open navigates the same window; close() closes it.
  const std::string second = site.url("/room-2");
  run(*scene, "open?url=" + escapedQuery(second));
  ASSERT_TRUE(waitFor("browser loaded " + second));
  EXPECT_EQ(windowNamed(kBrowserWindowName), browser);
  run(*scene, "close");
  ASSERT_TRUE(waitFor("browser closed"));
  EXPECT_FALSE(test::isVisible(kBrowserWindowName));

  // Closed by the person (the window's close button).
  run(*scene, "open?url=" + escapedQuery(page));
  ASSERT_TRUE(waitFor("browser loaded " + page, 2));
  browser = windowNamed(kBrowserWindowName);
  ASSERT_NE(browser, nullptr);
  gtk_window_close(browser);
  ASSERT_TRUE(waitFor("browser closed", 2));
  EXPECT_FALSE(test::isVisible(kBrowserWindowName));
  EXPECT_EQ(countOf("open null"), 3U);
}

// Each load the browser is asked for, one after the other in the same window (each failure
// follows a page that had loaded, where the previous page's address once leaked out): the
// one event the page hears of it, and what the window shows once it has settled.
TEST_F(PluginWindowsTest, TheBrowserReportsEachLoadOnceAndShowsItsOwnPageForAFailure) {
  LoopbackSite site;
  SelfSignedCertificate certificate;
  ASSERT_NE(certificate.get(), nullptr);
  LoopbackSite untrusted(certificate.get());
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort()) + "/menu";
  auto scene = openWindow();
  ASSERT_TRUE(scene);

  WebKitWebView* view = nullptr;
  struct Row {
    const char* what;
    std::string url;
    bool retry;  // "Try again" on the error page on screen, not open()
    std::string event;
    const char* title;  // the window's
    const char* icon;   // the header's security icon
    std::string heading;
    const char* says;  // a sentence of the document's
  };
  const Row rows[] = {
      {"a good page", site.url("/room-1"), false, "browser loaded " + site.url("/room-1"),
       "127.0.0.1 — Not secure", "channel-insecure-symbolic", "Queue of /room-1",
       "Now singing: nobody yet."},
      {"a self-signed certificate", untrusted.url("/menu"), false,
       "browser failed certificate " + untrusted.url("/menu"), "127.0.0.1 — Certificate problem",
       "dialog-warning-symbolic", "127.0.0.1 has a certificate problem",
       "The certificate is not signed by an authority this machine trusts."},
      {"a closed port", closed, false, "browser failed refused " + closed, "127.0.0.1 — Not secure",
       "channel-insecure-symbolic", "This page could not be opened",
       "Nothing at 127.0.0.1 accepted the connection"},
      {"trying the closed port again", closed, true, "browser failed refused " + closed,
       "127.0.0.1 — Not secure", "channel-insecure-symbolic", "This page could not be opened",
       "Nothing at 127.0.0.1 accepted the connection"},
      {"a good page after a failure", site.url("/room-2"), false,
       "browser loaded " + site.url("/room-2"), "127.0.0.1 — Not secure",
       "channel-insecure-symbolic", "Queue of /room-2", "Now singing: nobody yet."},
      {"a port of another protocol, which the engine blanks without a failure",
       "http://127.0.0.1:25/menu", false, "browser failed blocked-port http://127.0.0.1:25/menu",
       "127.0.0.1 — Not secure", "channel-insecure-symbolic", "This page could not be opened",
       "does not connect to port 25"},
  };
  std::vector<std::string> expected;
  const std::vector<std::string> icons = {"channel-insecure-symbolic", "channel-secure-symbolic",
                                          "dialog-warning-symbolic"};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t before = countOf(row.event);
    if (row.retry) {
      ASSERT_NE(view, nullptr);
      evaluate(view, "document.getElementById('retry').click(); 'clicked'");
    } else {
      run(*scene, "open?url=" + escapedQuery(row.url));
    }
    expected.push_back(row.event);
    ASSERT_TRUE(waitFor(row.event, before + 1));
    GtkWindow* browser = windowNamed(kBrowserWindowName);
    ASSERT_NE(browser, nullptr);
    view = WEBKIT_WEB_VIEW(gtk_window_get_child(browser));
    // Settled: the document the row expects has loaded.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
      return webkit_web_view_is_loading(view) == FALSE &&
             evaluate(view, "document.querySelector('h1')?.textContent") == row.heading;
    }));
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), row.url);
    EXPECT_EQ(
        evaluate(
            view,
            ("String(document.body.innerText.includes('" + std::string(row.says) + "'))").c_str()),
        "true");
    EXPECT_EQ(std::string(gtk_window_get_title(browser)), row.title);
    for (const auto& icon : icons) {
      const auto shown = iconsIn(gtk_window_get_titlebar(browser));
      EXPECT_EQ(std::count(shown.begin(), shown.end(), icon), icon == row.icon ? 1 : 0) << icon;
    }
    if (row.icon == icons[2]) {
      // For the README. Once the engine has drawn the new document: a snapshot before that
      // fails.
      EXPECT_TRUE(test::runMainLoopUntil([&] {
        return test::Picture::of(browser).save(pictureFolder() / "browser-certificate.png");
      }));
    }
    if (row.event.starts_with("browser failed")) {
      // The app's own page: the address, one way on, and nothing that goes to the page anyway.
      EXPECT_EQ(evaluate(view, "document.querySelector('.address').textContent"), row.url);
      EXPECT_EQ(evaluate(view,
                         "[...document.querySelectorAll('button, a, input')]"
                         ".map(e => e.textContent).join('|')"),
                "Try again");
    }
  }
  run(*scene, "close");
  ASSERT_TRUE(waitFor("browser closed"));
  expected.emplace_back("browser closed");
  std::vector<std::string> events;
  for (const auto& line : lines()) {
    if (line.starts_with("browser ")) {
      events.push_back(line);
    }
  }
  EXPECT_EQ(events, expected);
}

TEST_F(PluginWindowsTest, TheShareWindowsQRCodeReadsBackAsTheExactUrl) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  // Every character that an encoder might change: query, escapes, fragment, non-ASCII.
  const std::string url = "https://queue.mox.example/room-7?guest=1&x=%C3%A9+a#now";
  run(*scene, "share?title=Room%207&text=" + escapedQuery("Join Room 7's queue") +
                  "&url=" + escapedQuery(url));
  GtkWindow* share = windowNamed(kShareWindowName);
  ASSERT_NE(share, nullptr);
  const auto picture = pictureFolder() / "share.png";
  ASSERT_TRUE(test::Picture::of(share).save(picture));
  EXPECT_EQ(zbar(picture), url + "\n");

  GtkWidget* done = buttonLabelled(GTK_WIDGET(share), "Done");
  ASSERT_NE(done, nullptr);
  g_signal_emit_by_name(done, "clicked");
  ASSERT_TRUE(waitFor("share {\"activityType\":\"qr\"}"));
  EXPECT_FALSE(test::isVisible(kShareWindowName));

  // Closed without a choice.
  run(*scene, "share?text=Hello");
  share = windowNamed(kShareWindowName);
  ASSERT_NE(share, nullptr);
  gtk_window_close(share);
  ASSERT_TRUE(waitFor("share rejected Share canceled."));
  run(*scene, "canShare");
  ASSERT_TRUE(waitFor("canShare {\"value\":true}"));
}

}  // namespace
}  // namespace mox

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new mox::test::TestApplicationEnvironment(  // gtest owns it
      {"--web-dir=" MOX_TEST_WEB_DIR}, "app.mox.ShellPluginsTest"));
  return RUN_ALL_TESTS();
}
