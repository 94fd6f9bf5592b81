/*
 * Shows one share request at a time in a modal window and reports how it ended. present() stores
 * the request and completion and builds the window; the buttons, the close button, the end of the
 * guest's session and the destructor lead to finish(), which takes the window down and runs the
 * completion. A non-null window_ marks a share in progress, and finish() clears it first, so a
 * second call does nothing and a completion runs at most once.
 */
#include "Platform/Shell/Plugins/Gtk/GtkShareWindow.h"

#include <algorithm>
#include <cstdio>

#include "Platform/Foundation/Localization.h"
#include "Platform/Shell/Gtk/GuestSession.h"
#include "Platform/Shell/Gtk/WindowKeys.h"

namespace mox {

namespace {

constexpr int kCodeSide = 296;

// Percent-encodes everything but unreserved characters, UTF-8 bytes included: "A&B" becomes
// "A%26B", so text from the request can't end a mailto field early.
std::string escaped(const std::string& text) {
  gchar* result = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string copy = result != nullptr ? result : "";
  g_free(result);
  return copy;
}

// A centred label that wraps at about 48 characters; without that limit a long text would ask for
// a very wide window. A null cssClass leaves the default style.
GtkWidget* label(const std::string& text, const char* cssClass) {
  GtkWidget* widget = gtk_label_new(text.c_str());
  gtk_label_set_wrap(GTK_LABEL(widget), TRUE);
  gtk_label_set_justify(GTK_LABEL(widget), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(widget), 48);
  if (cssClass != nullptr) {
    gtk_widget_add_css_class(widget, cssClass);
  }
  return widget;
}

}  // namespace

GtkShareWindow::GtkShareWindow(GtkWidget* host, KioskPolicy policy) : policy_(std::move(policy)) {
  // The host may be destroyed before this object. g_weak_ref_get() then gives null, and otherwise
  // a strong reference that each user below must release.
  g_weak_ref_init(&host_, host);
}

GtkShareWindow::~GtkShareWindow() {
  // A share still on screen is answered with no choice, and its window goes before the object its
  // callbacks point to.
  finish(std::nullopt);
  g_weak_ref_clear(&host_);
}

// Title "A&B", text "Hi" and url "x:y" give "mailto:?subject=A%26B&body=Hi%0Ax%3Ay". The newline
// appears only between a text and a url, and an empty title drops the subject field; the body
// field stays even when empty.
std::string GtkShareWindow::mailtoAddress(const ShareRequest& request) {
  std::string body = request.text;
  if (!request.url.empty()) {
    body += (body.empty() ? "" : "\n") + request.url;
  }
  std::string address = "mailto:?";
  if (!request.title.empty()) {
    address += "subject=" + escaped(request.title) + "&";
  }
  return address + "body=" + escaped(body);
}

void GtkShareWindow::present(const ShareRequest& request, Completion completion) {
  // A share already showing is answered first, while completion_ still holds its own callback.
  finish(std::nullopt);
  request_ = request;
  completion_ = std::move(completion);
  // Without a code the window leaves out the picture, the url beneath it and the Done button; Copy
  // and E-mail still carry the url.
  code_ = request.url.empty() ? std::nullopt : QRCode::encode(request.url);

  // GTK keeps its own reference to a toplevel window. This extra one keeps window_ valid until
  // finish() releases it, even past gtk_window_destroy().
  window_ = GTK_WINDOW(g_object_ref_sink(gtk_window_new()));
  gtk_widget_set_name(GTK_WIDGET(window_), kShareWindowName);
  gtk_window_set_title(window_,
                       request.title.empty() ? tr("Share").c_str() : request.title.c_str());
  gtk_window_set_modal(window_, TRUE);
  gtk_window_set_resizable(window_, FALSE);
  // With the host gone the window still opens, but with no parent or application set.
  if (GtkWidget* host = GTK_WIDGET(g_weak_ref_get(&host_))) {
    if (auto* root = gtk_widget_get_root(host); root != nullptr && GTK_IS_WINDOW(root)) {
      gtk_window_set_transient_for(window_, GTK_WINDOW(root));
      gtk_window_set_application(window_, gtk_window_get_application(GTK_WINDOW(root)));
    }
    g_object_unref(host);
  }
  GtkWidget* header = gtk_header_bar_new();
  gtk_window_set_titlebar(window_, header);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_top(box, 18);
  gtk_widget_set_margin_bottom(box, 18);
  gtk_widget_set_margin_start(box, 18);
  gtk_widget_set_margin_end(box, 18);
  if (!request.title.empty()) {
    gtk_box_append(GTK_BOX(box), label(request.title, "title-3"));
  }
  if (!request.text.empty()) {
    gtk_box_append(GTK_BOX(box), label(request.text, nullptr));
  }
  if (code_) {
    // A picture to a screen reader, named for what it opens.
    GtkWidget* area = GTK_WIDGET(
        g_object_new(GTK_TYPE_DRAWING_AREA, "accessible-role", GTK_ACCESSIBLE_ROLE_IMG, nullptr));
    const std::string name = tr("QR code that opens {url}", {{"url", request.url}});
    const std::string scan = tr("Scan with a phone's camera");
    gtk_accessible_update_property(GTK_ACCESSIBLE(area), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   name.c_str(), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, scan.c_str(),
                                   -1);
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(area), kCodeSide);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), kCodeSide);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), &GtkShareWindow::drawCode, this,
                                   nullptr);
    gtk_widget_set_halign(area, GTK_ALIGN_CENTER);
    gtk_widget_set_tooltip_text(area, scan.c_str());
    gtk_box_append(GTK_BOX(box), area);
    gtk_box_append(GTK_BOX(box), label(request.url, "dim-label"));
  }
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
  struct Choice {
    const char* text;
    void (*handler)(GtkButton*, gpointer);
    bool shown;
  };
  // Each shown button takes over as the default widget, so the last one answers Enter. In a kiosk
  // without a code that is Copy.
  for (const Choice& choice :
       {Choice{N_("Copy"), &GtkShareWindow::onCopy, true},
        Choice{N_("E-mail"), &GtkShareWindow::onEmail, policy_.allowsOtherPrograms()},
        Choice{N_("Done"), &GtkShareWindow::onDone, code_.has_value()}}) {
    if (!choice.shown) {
      continue;
    }
    GtkWidget* button = gtk_button_new_with_label(tr(choice.text).c_str());
    g_signal_connect(button, "clicked", G_CALLBACK(choice.handler), this);
    gtk_box_append(GTK_BOX(buttons), button);
    gtk_window_set_default_widget(window_, button);  // the last: Done, or E-mail
  }
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_window_set_child(window_, box);
  g_signal_connect(window_, "close-request", G_CALLBACK(&GtkShareWindow::onCloseRequest), this);
  // Escape leaves it as its close button does: nothing shared.
  closeOnKeys(window_, {"Escape"});
  if (GtkWidget* host = GTK_WIDGET(g_weak_ref_get(&host_))) {
    // The callback captures this object, so finish() has to take the window out of the session
    // again.
    guest_session::addWindow(host, window_, [this] { finish(std::nullopt); });
    g_object_unref(host);
  }
  gtk_window_present(window_);
}

// Takes the window down, then answers. The completion comes last because it may call present()
// again: by then window_, code_ and completion_ are empty and a new share can fill them without
// this call wiping it.
void GtkShareWindow::finish(std::optional<ShareActivity> activity) {
  if (window_ == nullptr) {
    return;
  }
  GtkWindow* window = window_;
  // Cleared before any call that could lead back here, so a nested finish() returns at once.
  window_ = nullptr;
  if (GtkWidget* host = GTK_WIDGET(g_weak_ref_get(&host_))) {
    guest_session::removeWindow(host, window);
    g_object_unref(host);
  }
  g_signal_handlers_disconnect_by_data(window, this);
  gtk_window_set_transient_for(window, nullptr);
  gtk_window_destroy(window);
  g_object_unref(window);
  code_.reset();
  // Moved to a local so that a new completion stored during the call doesn't replace the one that
  // is running.
  auto completion = std::move(completion_);
  completion_ = nullptr;
  if (completion) {
    completion(activity);
  }
}

void GtkShareWindow::onCopy(GtkButton* /*button*/, gpointer self) {
  auto* share = static_cast<GtkShareWindow*>(self);
  const auto& request = share->request_;
  std::string text = request.text;
  if (!request.url.empty()) {
    text += (text.empty() ? "" : "\n") + request.url;
  }
  // The clipboard is reached through window_, so the copy must come before finish() clears it.
  gdk_clipboard_set_text(gtk_widget_get_clipboard(GTK_WIDGET(share->window_)), text.c_str());
  share->finish(ShareActivity::copy);
}

void GtkShareWindow::onEmail(GtkButton* /*button*/, gpointer self) {
  auto* share = static_cast<GtkShareWindow*>(self);
  if (!share->policy_.allowsOtherPrograms()) {
    return;  // no such button in a kiosk; nothing leaves it should one be pressed anyway
  }
  const std::string address = mailtoAddress(share->request_);
  // The launch outlives this window, so its callback gets no pointer to the share and only logs a
  // failure. The answer below doesn't wait for it: email means the address was handed over, not
  // that a message was sent.
  g_app_info_launch_default_for_uri_async(
      address.c_str(), nullptr, nullptr,
      [](GObject* /*source*/, GAsyncResult* result, gpointer /*data*/) {
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error) == FALSE) {
          std::fprintf(stderr, "mox: no e-mail program took the message: %s\n",
                       error != nullptr ? error->message : "unknown error");
          g_clear_error(&error);
        }
      },
      nullptr);
  share->finish(ShareActivity::email);
}

void GtkShareWindow::onDone(GtkButton* /*button*/, gpointer self) {
  static_cast<GtkShareWindow*>(self)->finish(ShareActivity::qr);
}

gboolean GtkShareWindow::onCloseRequest(GtkWindow* /*window*/, gpointer self) {
  static_cast<GtkShareWindow*>(self)->finish(std::nullopt);
  // TRUE stops GTK's default handling, which would destroy a window that finish() has already
  // destroyed.
  return TRUE;
}

void GtkShareWindow::drawCode(GtkDrawingArea* /*area*/, cairo_t* cr, int width, int height,
                              gpointer self) {
  auto* share = static_cast<GtkShareWindow*>(self);
  if (share->code_) {
    // The shorter side keeps the code square and inside the area if the two sides differ.
    share->code_->draw(cr, 0, 0, std::min(width, height));
  }
}

}  // namespace mox
