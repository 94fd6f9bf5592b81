#include "Platform/ActivityKit/Gtk/LiveActivityWindow.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace mox {

namespace {

GtkWidget* picture(const std::string& path, int width) {
  GtkWidget* widget = gtk_picture_new_for_filename(path.c_str());
  gtk_picture_set_can_shrink(GTK_PICTURE(widget), TRUE);
  gtk_picture_set_content_fit(GTK_PICTURE(widget), GTK_CONTENT_FIT_CONTAIN);
  gtk_widget_set_size_request(widget, width, -1);
  gtk_widget_set_halign(widget, GTK_ALIGN_START);
  return widget;
}

GtkWidget* caption(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_widget_add_css_class(label, "dim-label");
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  return label;
}

// Shown, not presented: presenting asks for the focus, which the page the person uses
// would lose with every update.
void showWithoutFocus(GtkWidget* window) {
  gtk_widget_realize(window);
#ifdef GDK_WINDOWING_X11
  // A window manager that follows the desktop conventions gives no focus to a window
  // mapped with a user time of 0.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface != nullptr && GDK_IS_X11_SURFACE(surface)) {
    gdk_x11_surface_set_user_time(surface, 0);
  }
#endif
  gtk_widget_set_visible(window, TRUE);
}

}  // namespace

LiveActivityWindow::LiveActivityWindow() {
  window_ = gtk_window_new();
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), "Live Activities");
  gtk_window_set_default_size(GTK_WINDOW(window_), 420, 520);
  // Closing only hides it: it shows again with the next picture.
  gtk_window_set_hide_on_close(GTK_WINDOW(window_), TRUE);

  GtkWidget* scroller = gtk_scrolled_window_new();
  list_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_margin_start(list_, 16);
  gtk_widget_set_margin_end(list_, 16);
  gtk_widget_set_margin_top(list_, 16);
  gtk_widget_set_margin_bottom(list_, 16);
  placeholder_ = gtk_label_new("No Live Activities");
  gtk_box_append(GTK_BOX(list_), placeholder_);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), list_);
  gtk_window_set_child(GTK_WINDOW(window_), scroller);
}

LiveActivityWindow::~LiveActivityWindow() {
  gtk_window_destroy(GTK_WINDOW(window_));
  g_object_unref(window_);
}

void LiveActivityWindow::show(const ActivityPictures& pictures) {
  if (auto found = rows_.find(pictures.id); found != rows_.end()) {
    gtk_box_remove(GTK_BOX(list_), found->second);
    rows_.erase(found);
  }
  if (!pictures.removed()) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    const std::string title = pictures.isStale ? "Now Playing (stale)" : "Now Playing";
    GtkWidget* heading = gtk_label_new(title.c_str());
    gtk_widget_add_css_class(heading, "heading");
    gtk_widget_set_halign(heading, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(row), heading);
    if (!pictures.problem.empty()) {
      const std::string text = "Not drawn: " + pictures.problem + ".";
      GtkWidget* problem = caption(text.c_str());
      gtk_label_set_wrap(GTK_LABEL(problem), TRUE);
      gtk_box_append(GTK_BOX(row), problem);
    }
    const auto add = [&](const char* name, const char* label, int width) {
      if (auto path = pictures.paths.find(name); path != pictures.paths.end()) {
        gtk_box_append(GTK_BOX(row), caption(label));
        gtk_box_append(GTK_BOX(row), picture(path->second, width));
      }
    };
    add("lockScreen", "Lock screen", 364);
    add("expanded", "Island, expanded", 364);
    add("compact", "Island, compact", 250);
    add("minimal", "Island, minimal", 60);
    gtk_box_append(GTK_BOX(list_), row);
    rows_[pictures.id] = row;
  }
  gtk_widget_set_visible(placeholder_, rows_.empty());
  if (!pictures.removed() && !shown_) {
    shown_ = true;
    showWithoutFocus(window_);
  }
}

}  // namespace mox
