// Saves a picture of every window of the program every few seconds, for machines without
// a screen (a virtual display) and for people checking what the app shows. Started as a
// system service when MOX_SCREENSHOT_DIR names a folder; MOX_SCREENSHOT_INTERVAL sets the
// period in seconds (default 5). Each window keeps one file, window-<n>.png, replaced
// whole at each pass.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Shell/Gtk/WindowPicture.h"
#include "Platform/UIKit/UISystemServices.h"

namespace mox {

namespace {

namespace fs = std::filesystem;

bool saveTexture(GdkTexture* texture, const fs::path& file) {
  const fs::path partial = file.string() + ".partial";
  if (gdk_texture_save_to_png(texture, partial.c_str()) == FALSE) {
    return false;
  }
  std::error_code error;
  fs::rename(partial, file, error);
  return !error;
}

// A web view draws its page outside GTK's own rendering, so it is asked for its picture.
void saveWebView(WebKitWebView* view, const fs::path& file) {
  auto* target = new fs::path(file);  // NOLINT(cppcoreguidelines-owning-memory): GIO callback
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<fs::path> path(static_cast<fs::path*>(data));
        GError* error = nullptr;
        GdkTexture* texture =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (texture == nullptr) {
          std::fprintf(stderr, "mox: no picture of a web view: %s\n", error->message);
          g_error_free(error);
          return;
        }
        saveTexture(texture, *path);
        g_object_unref(texture);
      },
      target);
}

bool savePicture(GtkWidget* window, const fs::path& file) {
  if (WebKitWebView* view = webViewIn(window)) {
    saveWebView(view, file);
    return true;
  }
  GdkTexture* texture = renderWidget(window);
  if (texture == nullptr) {
    return false;
  }
  const bool saved = saveTexture(texture, file);
  g_object_unref(texture);
  return saved;
}

class WindowScreenshots final : public UISystemService {
 public:
  WindowScreenshots(fs::path folder, unsigned seconds) : folder_(std::move(folder)) {
    std::error_code error;
    fs::create_directories(folder_, error);
    std::fprintf(stderr, "mox: a picture of each window is saved every %u s in %s\n", seconds,
                 folder_.c_str());
    source_ = g_timeout_add_seconds(seconds, &WindowScreenshots::tick, this);
  }
  ~WindowScreenshots() override { g_source_remove(source_); }
  WindowScreenshots(const WindowScreenshots&) = delete;
  WindowScreenshots& operator=(const WindowScreenshots&) = delete;

 private:
  static gboolean tick(gpointer self) {
    auto* service = static_cast<WindowScreenshots*>(self);
    GListModel* windows = gtk_window_get_toplevels();
    const guint count = g_list_model_get_n_items(windows);
    unsigned shown = 0;
    for (guint i = 0; i < count; ++i) {
      auto* window = static_cast<GtkWidget*>(g_list_model_get_item(windows, i));
      if (gtk_widget_get_visible(window) != FALSE) {
        ++shown;
        savePicture(window, service->folder_ / ("window-" + std::to_string(shown) + ".png"));
      }
      g_object_unref(window);
    }
    return G_SOURCE_CONTINUE;
  }

  fs::path folder_;
  guint source_ = 0;
};

const bool registered = registerSystemService(
    [](const UISystemServiceContext& context) -> std::unique_ptr<UISystemService> {
      const char* folder = std::getenv("MOX_SCREENSHOT_DIR");
      if (!context.hasDisplay || folder == nullptr || *folder == '\0') {
        return nullptr;
      }
      unsigned seconds = 5;
      if (const char* interval = std::getenv("MOX_SCREENSHOT_INTERVAL")) {
        const long parsed = std::strtol(interval, nullptr, 10);
        seconds = parsed >= 1 && parsed <= 3600 ? static_cast<unsigned>(parsed) : 5U;
      }
      return std::make_unique<WindowScreenshots>(folder, seconds);
    });

}  // namespace

}  // namespace mox
