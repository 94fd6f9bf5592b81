// The shell's own windows under the kiosk policy, in real WebKitGTK under Xvfb: the app
// runs with --kiosk and browser-hosts listing 127.0.0.1 only; "localhost" on the same
// loopback site stands for the rest of the web. A guest's page tries the in-app browser on
// an unlisted host, leaves a listed one by link, script, new window and redirect, starts
// downloads by script in both web views and looks for the share window's E-mail: nothing
// opens, nothing is written, and the end of the guest's session closes what is open.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <mutex>
#include <set>

#include "Platform/Shell/Gtk/GuestSession.h"
#include "Platform/Shell/Plugins/Gtk/GtkBrowserWindow.h"
#include "Platform/Shell/Plugins/Gtk/GtkShareWindow.h"
#include "tests/Shell/Gtk/TestApplication.h"

namespace mox {
namespace {

// Pages, a redirect and a file on loopback; records every path asked for.
class LoopbackSite {
 public:
  LoopbackSite() : server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(server_, nullptr, &LoopbackSite::serve, this, nullptr);
    GError* error = nullptr;
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
    EXPECT_EQ(error, nullptr);
    GSList* uris = soup_server_get_uris(server_);
    port_ = static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~LoopbackSite() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  // On the listed host.
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The same site under a host the kiosk does not list.
  std::string elsewhere(const std::string& path) const {
    return "http://localhost:" + std::to_string(port_) + path;
  }
  bool asked(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return paths_.count(path) != 0;
  }

 private:
  static void serve(SoupServer* /*server*/, SoupServerMessage* message, const char* path,
                    GHashTable* /*query*/, gpointer self) {
    auto* site = static_cast<LoopbackSite*>(self);
    {
      std::lock_guard lock(site->mutex_);
      site->paths_.insert(path);
    }
    const std::string_view asked = path;
    if (asked == "/redirect-out") {
      soup_server_message_set_redirect(message, 302, site->elsewhere("/redirected").c_str());
      return;
    }
    if (asked.starts_with("/file")) {
      // A file the browser would save: attachment, and a type it cannot show.
      static const char kBytes[] = "not for the kiosk's disk";
      soup_message_headers_replace(soup_server_message_get_response_headers(message),
                                   "Content-Disposition", "attachment; filename=\"menu.bin\"");
      soup_server_message_set_status(message, 200, nullptr);
      soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_STATIC,
                                       kBytes, sizeof kBytes - 1);
      return;
    }
    const std::string page = std::string("<!doctype html><title>Menu</title><h1>Menu of ") + path +
                             "</h1><a id=out href='" + site->elsewhere("/followed") +
                             "'>elsewhere</a>";
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, page.data(),
                                     page.size());
  }
  SoupServer* server_;
  guint port_ = 0;
  mutable std::mutex mutex_;
  std::set<std::string> paths_;
};

// Every download of a web view's session, until it has finished (refused or not). The
// session is held: the browser's goes with its window, which may close first.
class DownloadWatch {
 public:
  explicit DownloadWatch(WebKitWebView* view)
      : session_(WEBKIT_NETWORK_SESSION(g_object_ref(webkit_web_view_get_network_session(view)))) {
    g_signal_connect(session_, "download-started", G_CALLBACK(&DownloadWatch::onStarted), this);
  }
  ~DownloadWatch() {
    g_signal_handlers_disconnect_by_data(session_, this);
    g_object_unref(session_);
  }
  DownloadWatch(const DownloadWatch&) = delete;
  DownloadWatch& operator=(const DownloadWatch&) = delete;
  size_t started() const { return started_; }
  size_t finished() const { return finished_; }

 private:
  static void onStarted(WebKitNetworkSession* /*session*/, WebKitDownload* download,
                        gpointer self) {
    auto* watch = static_cast<DownloadWatch*>(self);
    ++watch->started_;
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer data) {
                       ++static_cast<DownloadWatch*>(data)->finished_;
                     }),
                     watch);
  }
  WebKitNetworkSession* session_;
  size_t started_ = 0;
  size_t finished_ = 0;
};

class KioskWindowsTest : public test::TestApplicationTest {
 protected:
  static void run(UIScene& scene, const std::string& scenario) {
    openIn(scene, "mox-test://run/" + scenario);
  }
  static std::string escaped(const std::string& text) {
    gchar* result = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string copy = result;
    g_free(result);
    return copy;
  }
  // Runs `script` in `view` (the page's own world); its value as text.
  static std::string evaluate(WebKitWebView* view, const std::string& script) {
    std::optional<std::string> result;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* out = static_cast<std::optional<std::string>*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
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
  static WebKitWebView* webViewIn(GtkWidget* root) {
    if (WEBKIT_IS_WEB_VIEW(root)) {
      return WEBKIT_WEB_VIEW(root);
    }
    for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
      if (WebKitWebView* found = webViewIn(child)) {
        return found;
      }
    }
    return nullptr;
  }
  static GtkWindow* windowNamed(const char* name) {
    GtkWindow* found = nullptr;
    test::runMainLoopUntil([&] { return (found = test::shownWindow(name)) != nullptr; });
    return found;
  }
  // Files anywhere under the test's home named `name`: what a download would have left.
  static size_t filesNamed(const std::string& name) {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             g_get_home_dir(), std::filesystem::directory_options::skip_permission_denied, error)) {
      count += entry.path().filename() == name ? 1U : 0U;
    }
    return count;
  }
  // Starts a download by script, without a click, as the page that wrote files did.
  static void downloadByScript(WebKitWebView* view, const std::string& href,
                               const std::string& name) {
    evaluate(view, "(() => { const a = document.createElement('a'); a.href = " +
                       std::string("decodeURIComponent('") + escaped(href) + "'); a.download = '" +
                       name + "'; document.body.append(a); a.click(); return 'clicked'; })()");
  }
};

TEST_F(KioskWindowsTest, TheBrowserShowsOnlyTheListedHostsAndCoversTheWindow) {
  LoopbackSite site;
  auto scene = openWindow();
  ASSERT_TRUE(scene);

  // An unlisted host: refused, nothing opens and nothing is asked of it.
  run(*scene, "open?url=" + escaped(site.elsewhere("/unlisted")));
  ASSERT_TRUE(waitFor("open rejected This kiosk's browser shows only the venue's own sites."));
  EXPECT_FALSE(test::isVisible(kBrowserWindowName));
  EXPECT_FALSE(site.asked("/unlisted"));

  // A listed one opens, over the whole screen, with its own way back.
  const std::string menu = site.url("/menu");
  run(*scene, "open?url=" + escaped(menu));
  ASSERT_TRUE(waitFor("browser loaded " + menu));
  GtkWindow* browser = windowNamed(kBrowserWindowName);
  ASSERT_NE(browser, nullptr);
  EXPECT_FALSE(gtk_window_get_decorated(browser));
  EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(browser)), 1280);
  EXPECT_EQ(gtk_widget_get_height(GTK_WIDGET(browser)), 800);
  EXPECT_NE(buttonLabelled(GTK_WIDGET(browser), "Close"), nullptr);
  WebKitWebView* view = webViewIn(GTK_WIDGET(browser));
  ASSERT_NE(view, nullptr);

  // Out of it by link, by script, by a new window, by a redirect: none of it is asked for,
  // and the listed page stays.
  evaluate(view, "document.getElementById('out').click(); 'clicked'");
  evaluate(view, "location.href = '" + site.elsewhere("/assigned") + "'; 'assigned'");
  evaluate(view, "String(window.open('" + site.elsewhere("/opened") + "'))");
  evaluate(view, "location.href = '" + site.url("/redirect-out") + "'; 'redirected'");
  // The redirect's load ends once its target has been judged.
  ASSERT_TRUE(test::runMainLoopUntil(
      [&] { return site.asked("/redirect-out") && webkit_web_view_is_loading(view) == FALSE; }));
  for (const char* path : {"/followed", "/assigned", "/opened", "/redirected"}) {
    EXPECT_FALSE(site.asked(path)) << path;
  }
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view)).rfind(site.url("/"), 0), 0U)
      << webkit_web_view_get_uri(view);
  EXPECT_EQ(test::shownWindow(kBrowserWindowName), browser);

  // A download by script writes nothing.
  DownloadWatch downloads(view);
  downloadByScript(view, site.url("/file"), "menu.bin");
  ASSERT_TRUE(test::runMainLoopUntil([&] { return downloads.finished() == 1; }));
  EXPECT_EQ(filesNamed("menu.bin"), 0U);

  // The end of the guest's session closes it.
  GtkWidget* page = gtk_window_get_child(test::shownWindow());
  guest_session::end(page);
  ASSERT_TRUE(waitFor("browser closed"));
  EXPECT_FALSE(test::isVisible(kBrowserWindowName));
}

TEST_F(KioskWindowsTest, TheAppsPageWritesNoFile) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  WebKitWebView* view = webViewIn(GTK_WIDGET(test::shownWindow()));
  ASSERT_NE(view, nullptr);
  DownloadWatch downloads(view);
  // One after the other: newer WebKit (2.52) drops a page's downloads started while one of
  // its own is still under way, so clicks in one turn would not all be tried.
  size_t tried = 0;
  for (const char* name : {"profile", "bash_profile", "autostart.desktop"}) {
    SCOPED_TRACE(name);
    evaluate(view, std::string("(() => { const a = document.createElement('a'); a.href = "
                               "URL.createObjectURL(new Blob(['echo guest'])); a.download = '") +
                       name + "'; document.body.append(a); a.click(); return 'clicked'; })()");
    ++tried;
    ASSERT_TRUE(test::runMainLoopUntil([&] { return downloads.finished() == tried; }));
    EXPECT_EQ(filesNamed(name), 0U);
  }
}

TEST_F(KioskWindowsTest, TheShareWindowHandsNothingToOtherProgramsAndClosesWithTheSession) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  run(*scene, "share?title=Room%207&url=" + escaped("https://queue.mox.example/room-7"));
  GtkWindow* share = windowNamed(kShareWindowName);
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(buttonLabelled(GTK_WIDGET(share), "E-mail"), nullptr);
  EXPECT_NE(buttonLabelled(GTK_WIDGET(share), "Copy"), nullptr);
  EXPECT_NE(buttonLabelled(GTK_WIDGET(share), "Done"), nullptr);

  guest_session::end(gtk_window_get_child(test::shownWindow()));
  ASSERT_TRUE(waitFor("share rejected Share canceled."));
  EXPECT_FALSE(test::isVisible(kShareWindowName));
}

}  // namespace
}  // namespace mox

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Downloads that slipped through would land under this home; it starts empty.
  const std::filesystem::path home = std::filesystem::path(MOX_TEST_BINARY_DIR) / "kiosk-home";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  g_setenv("HOME", home.c_str(), TRUE);
  g_setenv("XDG_DOWNLOAD_DIR", (home / "Downloads").c_str(), TRUE);
  // gtest owns the environment.
  ::testing::AddGlobalTestEnvironment(
      new mox::test::TestApplicationEnvironment(  // NOLINT(cppcoreguidelines-owning-memory)
          {"--web-dir=" MOX_TEST_WEB_DIR, "--kiosk", "--browser-hosts=127.0.0.1"},
          "app.mox.KioskWindowsTest"));
  return RUN_ALL_TESTS();
}
