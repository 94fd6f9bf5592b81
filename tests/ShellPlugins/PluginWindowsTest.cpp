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

#include "Platform/Dispatch/GLibMainQueue.h"
#include "Platform/Shell/Plugins/Gtk/GtkBrowserWindow.h"
#include "Platform/Shell/Plugins/Gtk/GtkShareWindow.h"
#include "Platform/UIKit/GtkApplicationHost.h"
#include "tests/Shell/TestDelegates.h"

namespace mox {
namespace {

GtkApplicationHost* gHost = nullptr;

class Environment final : public ::testing::Environment {
 public:
  void SetUp() override {
    // Installed before the host exists, so that work put on the main queue during launch already
    // has the GLib backend.
    DispatchQueue::setMainBackend(std::make_shared<GLibMainQueue>());
    host_ = std::make_unique<GtkApplicationHost>(
        std::vector<std::string>{"--web-dir=" MOX_TEST_WEB_DIR},
        GtkApplicationHost::Options{"app.mox.ShellPluginsTest", true}, std::nullopt,
        NSStringFromClass<test::TestAppDelegate>());
    // A failed launch leaves SetUp here, so gHost stays null.
    ASSERT_TRUE(host_->registerAndLaunch()) << host_->launchError();
    gHost = host_.get();
  }
  void TearDown() override {
    // Cleared before the host is destroyed, so that the pointer never refers to a dead host.
    gHost = nullptr;
    host_.reset();
  }

 private:
  // The owner; gHost only borrows it.
  std::unique_ptr<GtkApplicationHost> host_;
};

// A page on loopback, and whether a cookie set by the app's side ever reaches it.
class LoopbackSite {
 public:
  LoopbackSite() : server_(soup_server_new(nullptr, nullptr)) {
    // A null path makes this the handler for every path, so /room-1 and /room-2 need no
    // registration of their own.
    soup_server_add_handler(server_, nullptr, &LoopbackSite::serve, this, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system pick a free one, so the number has to be read back from the server's
    // own URIs before url() can be used.
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
    EXPECT_EQ(error, nullptr);
    GSList* uris = soup_server_get_uris(server_);
    port_ = static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    // The caller owns both the list and the GUris in it; the port has been copied out by now.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~LoopbackSite() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  static void serve(SoupServer* /*server*/, SoupServerMessage* message, const char* path,
                    GHashTable* /*query*/, gpointer /*self*/) {
    // The path goes into the heading, so a test can tell from the page which request was answered:
    // "/room-1" reads "Queue of /room-1".
    const std::string page =
        std::string("<!doctype html><title>Queue</title><body style='font-family:sans-serif;"
                    "margin:2em'><h1>Queue of ") +
        path + "</h1><p>Now singing: nobody yet.</p><ol><li>Moonlight Parade</li><li>Harbour "
               "Lights</li></ol></body>";
    soup_server_message_set_status(message, 200, nullptr);
    // Copied, because the body is sent after this handler has returned and `page` is gone.
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, page.data(),
                                     page.size());
  }
  SoupServer* server_;
  guint port_ = 0;
};

class PluginWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gHost, nullptr);
    // The list is touched directly here, so its mutex is taken; the helpers below read through
    // snapshot() instead.
    std::lock_guard lock(test::ReportLog::shared().mutex);
    test::ReportLog::shared().lines.clear();
  }
  void TearDown() override {
    for (const auto& scene : gHost->runtime()->connectedScenes()) {
      gHost->runtime()->disconnectScene(*scene);
    }
    // A condition that is never true makes pump run its full 50 ms, which gives events left by the
    // disconnected scenes time to be handled before the next test.
    pump([] { return false; }, std::chrono::milliseconds(50));
  }

  // Turns the main loop on the calling thread until `done` holds or the limit passes. `done` is
  // asked after the pending events are drained, so it sees their effects.
  static bool pump(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < giveUp) {
      while (g_main_context_pending(nullptr)) {
        // FALSE keeps the call from blocking, so the time limit still counts when no event comes.
        g_main_context_iteration(nullptr, FALSE);
      }
      if (done()) {
        return true;
      }
      g_usleep(1000);
    }
    // Asked once more, since the condition may have come true during the last sleep.
    return done();
  }
  // Compares whole lines, so a line that merely begins with the same words does not count.
  static size_t countOf(const std::string& line) {
    auto lines = test::ReportLog::shared().snapshot();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // `times` is the total since the test began, not the number of new lines. To wait for a second
  // "browser closed" pass 2; with 1 the first line would satisfy it at once.
  static bool waitFor(const std::string& line, size_t times = 1) {
    return pump([&] { return countOf(line) >= times; });
  }
  static std::vector<std::string> lines() { return test::ReportLog::shared().snapshot(); }

  std::shared_ptr<UIScene> openWindow() {
    // Counted before activating, so that an earlier window's "ready" is not taken for the new
    // one's: with one in the log already, the wait is for two. Gives null if the page never
    // reports.
    const size_t ready = countOf("ready");
    g_application_activate(G_APPLICATION(gHost->application()));
    if (!waitFor("ready", ready + 1)) {
      return nullptr;
    }
    return gHost->runtime()->connectedScenes().back();
  }
  // Returns without waiting for the scenario's outcome; the caller waits for a log line or a
  // window. Values in the scenario's query must already be escaped.
  static void run(UIScene& scene, const std::string& scenario) {
    gHost->runtime()->openURLContexts(scene, {UIOpenURLContext{String("mox-test://run/" + scenario), {}}});
  }
  // The shown top-level window of that name, once it has a size.
  static GtkWindow* windowNamed(const char* name) {
    GtkWindow* found = nullptr;
    pump([&] {
      GListModel* windows = gtk_window_get_toplevels();
      for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(windows, i));
        // The list hands out a reference of its own. It is dropped at once, so the pointer is
        // borrowed and good only while the window exists.
        g_object_unref(window);
        // A window can be mapped before it has been given a size, and a picture taken then would
        // be empty.
        if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(window)), name) == 0 &&
            gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_widget_get_width(GTK_WIDGET(window)) > 0) {
          found = window;
        }
      }
      return found != nullptr;
    });
    return found;
  }
  // Looks once and does not turn the main loop, so call it after the log line that reports the
  // closing.
  static bool isShown(const char* name) {
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
      auto* window = static_cast<GtkWidget*>(g_list_model_get_item(windows, i));
      g_object_unref(window);
      if (g_strcmp0(gtk_widget_get_name(window), name) == 0 && gtk_widget_get_visible(window)) {
        return true;
      }
    }
    return false;
  }
  // Runs `script` in the web view; its value as text.
  static std::string evaluate(WebKitWebView* view, const char* script) {
    std::optional<std::string> result;
    // The answer comes through the main loop, so `result` stays empty until pump has run the
    // callback. The length -1 means the script ends at its null character.
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* out = static_cast<std::optional<std::string>*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
          // A script error becomes text as well, so a failed comparison prints the reason.
          if (value == nullptr) {
            *out = std::string("error: ") + error->message;
            g_error_free(error);
            return;
          }
          // Converted as JavaScript would: the boolean false becomes "false", and undefined
          // becomes "undefined".
          gchar* text = jsc_value_to_string(value);
          *out = text;
          g_free(text);
          g_object_unref(value);
        },
        &result);
    pump([&] { return result.has_value(); });
    return result.value_or("no answer");
  }
  // A picture of a GTK window as GTK draws it.
  static bool savePicture(GtkWindow* window, const std::filesystem::path& file) {
    GtkWidget* widget = GTK_WIDGET(window);
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
    const int width = gtk_widget_get_width(widget);
    const int height = gtk_widget_get_height(widget);
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    // Frees the snapshot and gives null when nothing was drawn, in which case no file is written
    // and the result is false.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    bool saved = false;
    if (node != nullptr && renderer != nullptr) {
      const graphene_rect_t area =
          GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
      GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &area);
      saved = gdk_texture_save_to_png(texture, file.c_str()) != FALSE;
      g_object_unref(texture);
      gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return saved;
  }
  // The same with a web view's page in it: WebKit draws the page outside GTK's own
  // rendering, so its picture is asked for and laid over the window's.
  static bool savePicture(GtkWindow* window, WebKitWebView* view, const std::filesystem::path& file) {
    // The window's picture goes to `file` first; it is read back below as the ground on which the
    // page is painted.
    if (!savePicture(window, file)) {
      return false;
    }
    GdkTexture* page = nullptr;
    // Kept apart from `page`, because a failed snapshot leaves that null and must still end the
    // wait.
    bool done = false;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::pair<GdkTexture**, bool*>> out(
              static_cast<std::pair<GdkTexture**, bool*>*>(data));
          *out->first = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          *out->second = true;
        },
        new std::pair<GdkTexture**, bool*>(&page, &done));
    // Both locals are written by the callback, which also takes ownership of the pair allocated
    // for it.
    pump([&] { return done; });
    if (page == nullptr) {
      return false;
    }
    graphene_point_t origin;
    const graphene_point_t zero = GRAPHENE_POINT_INIT(0, 0);
    // Finds the web view's top left corner in the window's coordinates: a view directly below a
    // header bar 40 units high gives (0, 40).
    if (gtk_widget_compute_point(GTK_WIDGET(view), GTK_WIDGET(window), &zero, &origin) == FALSE) {
      g_object_unref(page);
      return false;
    }
    cairo_surface_t* frame = cairo_image_surface_create_from_png(file.c_str());
    const int width = gdk_texture_get_width(page);
    const int height = gdk_texture_get_height(page);
    cairo_surface_t* content = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_flush(content);
    // The download's default pixel format is the one cairo uses for ARGB32. Cairo is flushed
    // before its memory is written directly and told afterwards that the contents changed.
    gdk_texture_download(page, cairo_image_surface_get_data(content),
                         static_cast<gsize>(cairo_image_surface_get_stride(content)));
    cairo_surface_mark_dirty(content);
    cairo_t* cr = cairo_create(frame);
    cairo_set_source_surface(cr, content, origin.x, origin.y);
    cairo_paint(cr);
    cairo_destroy(cr);
    const bool saved = cairo_surface_write_to_png(frame, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(content);
    cairo_surface_destroy(frame);
    g_object_unref(page);
    return saved;
  }
  // Searches depth first and returns the first exact match. A button without a label gives null,
  // which g_strcmp0 accepts.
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
    // With --raw only the decoded text is printed, without the code's type, followed by a newline
    // that the caller has to expect.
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
  // No reserved character is let through and non-ASCII is escaped too, so a whole URL fits into
  // one query value: "x=%C3&y" becomes "x%3D%25C3%26y".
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
    savePicture(browser, view, pictureFolder() / "browser.png");
  }

  // open while open navigates the same window; close() closes it.
  const std::string second = site.url("/room-2");
  run(*scene, "open?url=" + escapedQuery(second));
  ASSERT_TRUE(waitFor("browser loaded " + second));
  // The same pointer proves that the second open reused the window.
  EXPECT_EQ(windowNamed(kBrowserWindowName), browser);
  run(*scene, "close");
  ASSERT_TRUE(waitFor("browser closed"));
  EXPECT_FALSE(isShown(kBrowserWindowName));

  // Closed by the person (the window's close button).
  run(*scene, "open?url=" + escapedQuery(page));
  // This page was already loaded once at the start, so the second report is the one to wait for.
  ASSERT_TRUE(waitFor("browser loaded " + page, 2));
  browser = windowNamed(kBrowserWindowName);
  ASSERT_NE(browser, nullptr);
  // Goes through the window's close request, as its close button does, and not through the
  // plug-in's close().
  gtk_window_close(browser);
  ASSERT_TRUE(waitFor("browser closed", 2));
  EXPECT_FALSE(isShown(kBrowserWindowName));
  // One answer for each open above: room-1, room-2 and room-1 again.
  EXPECT_EQ(countOf("open null"), 3U);
}

TEST_F(PluginWindowsTest, TheShareWindowsQRCodeReadsBackAsTheExactUrl) {
  auto scene = openWindow();
  ASSERT_TRUE(scene);
  // Every character that an encoder might change: query, escapes, fragment, non-ASCII.
  const std::string url = "https://queue.mox.example/room-7?guest=1&x=%C3%A9+a#now";
  // The URL already holds escapes, so its %C3 travels as %25C3 and decoding the query once
  // restores it exactly.
  run(*scene, "share?title=Room%207&text=" + escapedQuery("Join Room 7's queue") +
                  "&url=" + escapedQuery(url));
  GtkWindow* share = windowNamed(kShareWindowName);
  ASSERT_NE(share, nullptr);
  const auto picture = pictureFolder() / "share.png";
  ASSERT_TRUE(savePicture(share, picture));
  // Compared byte for byte: a decoded %C3%A9, a plus turned into a space or a lost #now would all
  // fail.
  EXPECT_EQ(zbar(picture), url + "\n");

  GtkWidget* done = buttonLabelled(GTK_WIDGET(share), "Done");
  ASSERT_NE(done, nullptr);
  // Emitting the signal presses the button without needing a pointer or focus.
  g_signal_emit_by_name(done, "clicked");
  ASSERT_TRUE(waitFor("share {\"activityType\":\"qr\"}"));
  EXPECT_FALSE(isShown(kShareWindowName));

  // Closed without a choice.
  run(*scene, "share?text=Hello");
  share = windowNamed(kShareWindowName);
  ASSERT_NE(share, nullptr);
  gtk_window_close(share);
  ASSERT_TRUE(waitFor("share rejected Share canceled."));
  // Asked after a cancelled share, so it also shows that the plug-in still answers.
  run(*scene, "canShare");
  ASSERT_TRUE(waitFor("canShare {\"value\":true}"));
}

}  // namespace
}  // namespace mox

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new mox::Environment);  // NOLINT: gtest owns it
  return RUN_ALL_TESTS();
}
