/*
 * Runs the default GLib main context from the test's own thread and reads back what the windows
 * show. Callbacks of GTK and WebKit get their turn only while a helper here iterates that context,
 * so a test has to wait through these helpers for anything to change on screen. A picture is built
 * in two layers: GTK's rendering of the window first, then a snapshot of the web view's page
 * painted over it at the view's place.
 */
#include "tests/Shell/Gtk/WindowTestSupport.h"

#include <algorithm>
#include <cstring>

#include "Platform/Shell/Gtk/WindowPicture.h"

namespace mox::test {

namespace {

// Never blocks: it returns as soon as no source is ready, which lets the caller look at its
// condition and its clock between rounds.
void runPending() {
  while (g_main_context_pending(nullptr)) {
    g_main_context_iteration(nullptr, FALSE);
  }
}

// Copies a texture's pixels at (x, y) of `picture`, over what is there.
void layOver(Picture& picture, GdkTexture* texture, double x, double y) {
  const int width = gdk_texture_get_width(texture);
  const int height = gdk_texture_get_height(texture);
  cairo_surface_t* content = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  // Cairo wants a flush before its pixels are written directly, and to be told afterwards that
  // they changed; otherwise it may paint from stale content.
  cairo_surface_flush(content);
  gdk_texture_download(texture, cairo_image_surface_get_data(content),
                       static_cast<gsize>(cairo_image_surface_get_stride(content)));
  cairo_surface_mark_dirty(content);
  // This surface borrows the picture's own vector, so painting writes straight into it. The vector
  // must not be resized until the surface is destroyed. A row is width * 4 bytes, with no padding.
  cairo_surface_t* frame = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(picture.pixels.data()), CAIRO_FORMAT_ARGB32, picture.width,
      picture.height, picture.width * 4);
  cairo_t* cr = cairo_create(frame);
  cairo_set_source_surface(cr, content, x, y);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(frame);
  cairo_surface_destroy(frame);
  cairo_surface_destroy(content);
}

// The page a web view shows now, or null.
GdkTexture* pageOf(WebKitWebView* view) {
  GdkTexture* page = nullptr;
  bool done = false;
  // A lambda without captures is what converts to the C callback, so the results travel through
  // this struct.
  struct Out {
    GdkTexture** page;
    bool* done;
  } out{&page, &done};
  // On failure the finish call gives null and the error is ignored; `done` is set either way, so
  // the wait below ends.
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* into = static_cast<Out*>(data);
        *into->page = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        *into->done = true;
      },
      &out);
  // Waited for to the end: the callback writes into this frame.
  while (!done) {
    // Blocks until a source is ready, so this wait does not spin.
    g_main_context_iteration(nullptr, TRUE);
  }
  // The caller owns this reference and must release it.
  return page;
}

}  // namespace

bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < giveUp) {
    runPending();
    if (done()) {
      return true;
    }
    // A pause of one millisecond between rounds keeps the polling from taking a whole processor.
    g_usleep(1000);
  }
  // One last look after the limit, for a condition that came true during the final pause. With a
  // limit of zero the loop is skipped and this check alone decides.
  return done();
}

void runMainLoopFor(std::chrono::milliseconds period) {
  // The condition never holds, so the whole period is spent running the loop.
  runMainLoopUntil([] { return false; }, period);
}

// The window returned is borrowed: no reference is held for the caller, so it is good only while
// the window lives.
GtkWindow* shownWindow(const char* name) {
  GListModel* windows = gtk_window_get_toplevels();
  GtkWindow* found = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(windows) && found == nullptr; ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(windows, i));
    g_object_unref(window);  // the list keeps it
    GtkWidget* widget = GTK_WIDGET(window);
    if ((name == nullptr || g_strcmp0(gtk_widget_get_name(widget), name) == 0) &&
        gtk_widget_get_mapped(widget) != FALSE && gtk_widget_get_width(widget) > 0) {
      found = window;
    }
  }
  return found;
}

bool isVisible(const char* name) {
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    auto* window = static_cast<GtkWidget*>(g_list_model_get_item(windows, i));
    g_object_unref(window);
    // Looser than shownWindow: neither mapping nor a size is asked for.
    if (g_strcmp0(gtk_widget_get_name(window), name) == 0 && gtk_widget_get_visible(window)) {
      return true;
    }
  }
  return false;
}

Picture Picture::of(GtkWindow* window) {
  Picture picture;
  GtkWidget* widget = GTK_WIDGET(window);
  GdkTexture* texture = renderWidget(widget);
  if (texture == nullptr) {
    return picture;
  }
  picture.width = gdk_texture_get_width(texture);
  picture.height = gdk_texture_get_height(texture);
  // Starts fully transparent, so the first layer arrives unchanged.
  picture.pixels.assign(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height),
                        0);
  layOver(picture, texture, 0, 0);
  g_object_unref(texture);

  if (WebKitWebView* view = webViewIn(widget)) {
    GdkTexture* page = pageOf(view);
    graphene_point_t origin;
    const graphene_point_t zero = GRAPHENE_POINT_INIT(0, 0);
    // The snapshot starts at the view's own corner, so that corner is translated into window
    // coordinates: a view 40 below the top is painted at y = 40. If the page or its place can't be
    // had, the whole picture is given up, so that GTK's layer alone is not mistaken for the
    // window.
    if (page == nullptr ||
        gtk_widget_compute_point(GTK_WIDGET(view), widget, &zero, &origin) == FALSE) {
      g_clear_object(&page);
      return {};
    }
    layOver(picture, page, origin.x, origin.y);
    g_object_unref(page);
  }
  return picture;
}

double Picture::shareOf(uint32_t colour) const {
  if (pixels.empty()) {
    return 0;
  }
  const auto matching = std::count_if(pixels.begin(), pixels.end(), [&](uint32_t pixel) {
    // Alpha is masked off on both sides and the rest must match exactly: 0xFF336699 counts as
    // 0x336699, 0xFF336698 does not. Three matches in four pixels give 0.75.
    return (pixel & 0xFFFFFFU) == (colour & 0xFFFFFFU);
  });
  return static_cast<double>(matching) / static_cast<double>(pixels.size());
}

bool Picture::save(const std::filesystem::path& file) const {
  if (pixels.empty()) {
    return false;
  }
  // Cairo's own rows are at least as wide as ours; copied, as Cairo may not write ours.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    // The two offsets count differently: `stride` is in bytes, `width` in pixels. For a width of
    // 3, each row copies 12 bytes, whatever padding Cairo's row has after them.
    std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride,
                pixels.data() + static_cast<std::ptrdiff_t>(y) * width,
                static_cast<size_t>(width) * 4);
  }
  cairo_surface_mark_dirty(surface);
  const bool saved = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return saved;
}

}  // namespace mox::test
