#include "Platform/ActivityKit/Gtk/LiveActivityWindow.h"

#include <gtk/gtk.h>

#include <array>

#include "Platform/Foundation/Localization.h"
#include "Platform/UIKit/Gtk/X11Backend.h"

namespace mox {

namespace {

struct Presentation {
  const char* name;     // as the extension names it
  const char* caption;  // shown above the picture, and its accessible name (translated)
  int width;
};
constexpr std::array<Presentation, 4> kPresentations = {{
    {"lockScreen", N_("Lock screen"), 364},
    {"expanded", N_("Island, expanded"), 364},
    {"compact", N_("Island, compact"), 250},
    {"minimal", N_("Island, minimal"), 60},
}};

GtkWidget* picture(const Presentation& presentation) {
  GtkWidget* widget = gtk_picture_new();
  gtk_picture_set_can_shrink(GTK_PICTURE(widget), TRUE);
  gtk_picture_set_content_fit(GTK_PICTURE(widget), GTK_CONTENT_FIT_CONTAIN);
  gtk_widget_set_size_request(widget, presentation.width, -1);
  gtk_widget_set_halign(widget, GTK_ALIGN_START);
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 tr(presentation.caption).c_str(), -1);
  return widget;
}

GtkWidget* caption(const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_widget_add_css_class(label, "dim-label");
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  return label;
}

// Said once by the screen reader. GTK 4.14 and later can say it whatever has the focus;
// before, the status line's change is what a reader that follows the window hears. Said by
// the window: GTK drops what a widget says before a reader has first asked about it, as
// with the status line of a song that has just begun.
void announce([[maybe_unused]] GtkWidget* widget, [[maybe_unused]] const std::string& text) {
#if GTK_CHECK_VERSION(4, 14, 0)
  GtkRoot* window = gtk_widget_get_root(widget);
  gtk_accessible_announce(window != nullptr ? GTK_ACCESSIBLE(window) : GTK_ACCESSIBLE(widget),
                          text.c_str(), GTK_ACCESSIBLE_ANNOUNCEMENT_PRIORITY_MEDIUM);
#endif
}

// Shown, not presented: presenting asks for the focus, which the page the person uses
// would lose with every update.
void showWithoutFocus(GtkWidget* window) {
  gtk_widget_realize(window);
  // A window manager that follows the desktop conventions gives no focus to a window
  // mapped with a user time of 0.
  x11::setUserTime(gtk_native_get_surface(GTK_NATIVE(window)), 0);
  gtk_widget_set_visible(window, TRUE);
}

}  // namespace

LiveActivityWindow::LiveActivityWindow() {
  window_ = gtk_window_new();
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), tr("Live Activities").c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), 420, 520);
  // Closing only hides it: it shows again with the next picture.
  gtk_window_set_hide_on_close(GTK_WINDOW(window_), TRUE);

  GtkWidget* scroller = gtk_scrolled_window_new();
  list_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_margin_start(list_, 16);
  gtk_widget_set_margin_end(list_, 16);
  gtk_widget_set_margin_top(list_, 16);
  gtk_widget_set_margin_bottom(list_, 16);
  placeholder_ = gtk_label_new(tr("No Live Activities").c_str());
  gtk_box_append(GTK_BOX(list_), placeholder_);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), list_);
  gtk_window_set_child(GTK_WINDOW(window_), scroller);
}

LiveActivityWindow::~LiveActivityWindow() {
  gtk_window_destroy(GTK_WINDOW(window_));
  g_object_unref(window_);
}

LiveActivityWindow::Row& LiveActivityWindow::rowFor(const std::string& id) {
  if (auto found = rows_.find(id); found != rows_.end()) {
    return found->second;
  }
  Row& row = rows_[id];
  row.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  row.heading = gtk_label_new(nullptr);
  gtk_widget_add_css_class(row.heading, "heading");
  gtk_widget_set_halign(row.heading, GTK_ALIGN_START);
  gtk_box_append(GTK_BOX(row.box), row.heading);
  // A live status line: its text changes only with the song, the room or the status.
  row.status = GTK_WIDGET(
      g_object_new(GTK_TYPE_LABEL, "accessible-role", GTK_ACCESSIBLE_ROLE_STATUS, nullptr));
  gtk_label_set_wrap(GTK_LABEL(row.status), TRUE);
  gtk_label_set_xalign(GTK_LABEL(row.status), 0);
  gtk_widget_set_visible(row.status, FALSE);
  gtk_box_append(GTK_BOX(row.box), row.status);
  row.problem = caption({});
  gtk_label_set_wrap(GTK_LABEL(row.problem), TRUE);
  gtk_box_append(GTK_BOX(row.box), row.problem);
  for (const Presentation& presentation : kPresentations) {
    row.captions[presentation.name] = caption(tr(presentation.caption));
    row.pictures[presentation.name] = picture(presentation);
    gtk_box_append(GTK_BOX(row.box), row.captions[presentation.name]);
    gtk_box_append(GTK_BOX(row.box), row.pictures[presentation.name]);
  }
  gtk_box_append(GTK_BOX(list_), row.box);
  return row;
}

void LiveActivityWindow::update(Row& row, const ActivityPictures& pictures) {
  gtk_label_set_text(GTK_LABEL(row.heading),
                     (pictures.isStale ? tr("Now Playing (stale)") : tr("Now Playing")).c_str());
  // The problem itself comes from the widget extension's host, in its own words.
  const std::string problem = pictures.problem.empty()
                                  ? std::string()
                                  : tr("Not drawn: {problem}.", {{"problem", pictures.problem}});
  gtk_label_set_text(GTK_LABEL(row.problem), problem.c_str());
  gtk_widget_set_visible(row.problem, !problem.empty());

  for (const Presentation& presentation : kPresentations) {
    GtkWidget* shown = row.pictures[presentation.name];
    const auto path = pictures.paths.find(presentation.name);
    const bool drawn = path != pictures.paths.end();
    gtk_widget_set_visible(row.captions[presentation.name], drawn);
    gtk_widget_set_visible(shown, drawn);
    if (!drawn) {
      continue;
    }
    gtk_picture_set_filename(GTK_PICTURE(shown), path->second.c_str());
    const auto said = pictures.spoken.descriptions.find(presentation.name);
    if (said != pictures.spoken.descriptions.end()) {
      gtk_accessible_update_property(GTK_ACCESSIBLE(shown), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                     said->second.c_str(), -1);
    } else {
      gtk_accessible_reset_property(GTK_ACCESSIBLE(shown), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
    }
  }

  // A drawing without texts (an extension that gave none, or none at all) keeps the last.
  const std::string& headline = pictures.spoken.headline;
  if (!headline.empty() && headline != row.headline) {
    row.headline = headline;
    gtk_label_set_text(GTK_LABEL(row.status), headline.c_str());
    gtk_widget_set_visible(row.status, TRUE);
    announce(row.status, headline);
  }
}

void LiveActivityWindow::show(const ActivityPictures& pictures) {
  if (pictures.removed()) {
    if (auto found = rows_.find(pictures.id); found != rows_.end()) {
      gtk_box_remove(GTK_BOX(list_), found->second.box);
      rows_.erase(found);
    }
  } else {
    // Shown before its first row is filled in, so that the window can already announce it.
    if (!shown_) {
      shown_ = true;
      showWithoutFocus(window_);
    }
    update(rowFor(pictures.id), pictures);
  }
  gtk_widget_set_visible(placeholder_, rows_.empty());
}

}  // namespace mox
