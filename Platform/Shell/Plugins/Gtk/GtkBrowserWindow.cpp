#include "Platform/Shell/Plugins/Gtk/GtkBrowserWindow.h"

// GCC's flow analysis at -O3 reports null dereferences inside Boost.URL's inlined code
// that cannot happen.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include <boost/url/parse.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Configuration/URIParsing.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Shell/Gtk/CertificateFlags.h"
#include "Platform/Shell/Gtk/DownloadPolicy.h"
#include "Platform/Shell/Gtk/GuestSession.h"
#include "Platform/Shell/Gtk/WindowKeys.h"
#include "Platform/Shell/Plugins/BrowserErrorPage.h"
#include "Platform/Shell/Plugins/Gtk/ServerCertificateCheck.h"

namespace mox {

namespace {

// The size for a desktop window, and the fallback when a covering window finds no usable monitor.
constexpr int kWidth = 900;
constexpr int kHeight = 640;

// A null address is read as an empty one, and an address that does not parse is no web page.
bool isWebPage(const char* uri) {
  auto parsed = parseURI(uri != nullptr ? uri : "");
  if (!parsed) {
    return false;
  }
  const auto scheme = parsed->scheme_id();
  return scheme == boost::urls::scheme::http || scheme == boost::urls::scheme::https;
}

// What frames are made of (about:blank, about:srcdoc, data:, blob:): nothing leaves the
// machine for them.
bool isLocalFrame(const char* uri) {
  auto parsed = parseURI(uri != nullptr ? uri : "");
  return parsed && (parsed->scheme() == "about" || parsed->scheme() == "data" ||
                    parsed->scheme() == "blob");
}

// How a failed top-frame load reads to the page, or nothing for a load the app or the
// person stopped: a newer load, a refusal of the browser's policy, a response turned into a
// download. Certificate problems come by their own signal.
std::optional<BrowserFailureReason> failureReason(const GError* error) {
  if (error == nullptr) {
    return BrowserFailureReason::network;
  }
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return std::nullopt;
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
    return BrowserFailureReason::refused;
  }
  // A port of another protocol: WebKitGTK 2.54 fails the load with this; 2.50 blanks the
  // document without a failure (see BrowserLoads).
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT)) {
    return BrowserFailureReason::blockedPort;
  }
  // A name that could not be looked up at all (no name server answered) is the network's.
  if (g_error_matches(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND)) {
    return BrowserFailureReason::hostNotFound;
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return BrowserFailureReason::timeout;
  }
  return BrowserFailureReason::network;
}

std::string hostOf(const std::string& url) {
  auto parsed = parseURI(url);
  return parsed ? std::string(parsed->encoded_host()) : std::string();
}

// The first monitor's area, or nothing when the display has none.
bool monitorArea(GtkWidget* widget, GdkRectangle& area) {
  // The list belongs to the display and is not released here. The item comes with a reference of
  // its own, so it is released once its geometry is read.
  GListModel* monitors = gdk_display_get_monitors(gtk_widget_get_display(widget));
  auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
  if (monitor == nullptr) {
    return false;
  }
  gdk_monitor_get_geometry(monitor, &area);
  g_object_unref(monitor);
  // An empty area counts as no monitor, so the caller keeps the default size.
  return area.width > 0 && area.height > 0;
}

}  // namespace

GtkBrowserWindow::GtkBrowserWindow(GtkWidget* host, KioskPolicy policy)
    : policy_(std::move(policy)) {
  g_weak_ref_init(&host_, host);
}

GtkBrowserWindow::~GtkBrowserWindow() {
  // Dropped first, so that the close() below tells nobody: the owner may be half destroyed itself
  // by now.
  events_ = {};
  close();
  // Cleared only after close(), which still looks the host up through it.
  g_weak_ref_clear(&host_);
}

void GtkBrowserWindow::build() {
  window_ = GTK_WINDOW(g_object_ref_sink(gtk_window_new()));
  gtk_widget_set_name(GTK_WIDGET(window_), kBrowserWindowName);
  gtk_window_set_default_size(window_, kWidth, kHeight);
  if (GtkWidget* host = GTK_WIDGET(g_weak_ref_get(&host_))) {
    if (auto* root = gtk_widget_get_root(host); root != nullptr && GTK_IS_WINDOW(root)) {
      gtk_window_set_transient_for(window_, GTK_WINDOW(root));
      gtk_window_set_application(window_, gtk_window_get_application(GTK_WINDOW(root)));
    }
    g_object_unref(host);
  }

  // Ephemeral: nothing of the app's session, nothing left behind.
  WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr)));
  g_object_unref(session);
  applyDownloadPolicy(session, policy_.browserDownloads());
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!policy_.allowsContextMenu()) {
    // No "Open Link in New Window", "Download Linked File" or "Inspect" for a guest.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
  }
  loads_.emplace(static_cast<BrowserLoads::Window&>(*this));
  checks_ = g_cancellable_new();
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkBrowserWindow::onLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkBrowserWindow::onLoadFailed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors",
                   G_CALLBACK(&GtkBrowserWindow::onLoadFailedWithTlsErrors), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkBrowserWindow::onDecidePolicy), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(&GtkBrowserWindow::onUriChanged), this);

  GtkWidget* header = gtk_header_bar_new();
  back_ = gtk_button_new_from_icon_name("go-previous-symbolic");
  const std::string backName = tr("Back");
  const std::string forwardName = tr("Forward");
  const std::string reloadName = tr("Reload");
  gtk_widget_set_tooltip_text(back_, backName.c_str());
  forward_ = gtk_button_new_from_icon_name("go-next-symbolic");
  gtk_widget_set_tooltip_text(forward_, forwardName.c_str());
  GtkWidget* reload = gtk_button_new_from_icon_name("view-refresh-symbolic");
  gtk_widget_set_tooltip_text(reload, reloadName.c_str());
  // An icon button is named by its picture's type otherwise.
  for (auto [button, name] : {std::pair{back_, &backName}, std::pair{forward_, &forwardName},
                              std::pair{reload, &reloadName}}) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   name->c_str(), -1);
  }
  g_signal_connect_swapped(back_, "clicked", G_CALLBACK(webkit_web_view_go_back), view_);
  g_signal_connect_swapped(forward_, "clicked", G_CALLBACK(webkit_web_view_go_forward), view_);
  g_signal_connect_swapped(reload, "clicked", G_CALLBACK(webkit_web_view_reload), view_);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), back_);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), forward_);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), reload);

  GtkWidget* title = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  lock_ = gtk_image_new();
  gtk_accessible_update_property(GTK_ACCESSIBLE(lock_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 tr("Not secure").c_str(), -1);
  host_label_ = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(host_label_), PANGO_ELLIPSIZE_MIDDLE);
  gtk_box_append(GTK_BOX(title), lock_);
  gtk_box_append(GTK_BOX(title), host_label_);
  gtk_header_bar_set_title_widget(GTK_HEADER_BAR(header), title);
  if (policy_.browserCoversWindow()) {
    // Over the whole kiosk, as the kiosk's window is: the bar is part of the page area,
    // with a button of its own to go back to the app.
    GtkWidget* done = gtk_button_new_with_label(tr("Close").c_str());
    g_signal_connect_swapped(
        done, "clicked",
        G_CALLBACK(+[](gpointer self) { static_cast<GtkBrowserWindow*>(self)->close(); }), this);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), done);
    gtk_header_bar_set_show_title_buttons(GTK_HEADER_BAR(header), FALSE);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(box), header);
    gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(view_));
    gtk_window_set_child(window_, box);
    gtk_window_set_decorated(window_, FALSE);
    GdkRectangle area{};
    if (monitorArea(GTK_WIDGET(window_), area)) {
      gtk_window_set_default_size(window_, area.width, area.height);
    }
    gtk_window_fullscreen(window_);
  } else {
    gtk_header_bar_set_show_title_buttons(GTK_HEADER_BAR(header), TRUE);
    gtk_window_set_titlebar(window_, header);
    gtk_window_set_child(window_, GTK_WIDGET(view_));
  }
  g_signal_connect(window_, "close-request", G_CALLBACK(&GtkBrowserWindow::onCloseRequest), this);
  closeOnKeys(window_, {"Escape", "<Control>w"});
  moveFocusWithF6(window_, header, GTK_WIDGET(view_));
  if (GtkWidget* host = GTK_WIDGET(g_weak_ref_get(&host_))) {
    guest_session::addWindow(host, window_, [this] { close(); });
    g_object_unref(host);
  }
}

// Safe to call while a page is showing: the same view loads the new address and the window comes
// to the front, with its history kept. The load passes onDecidePolicy as a followed link does.
void GtkBrowserWindow::open(const std::string& url) {
  if (window_ == nullptr) {
    build();
  }
  webkit_web_view_load_uri(view_, url.c_str());
  updateHeader();
  gtk_window_present(window_);
}

void GtkBrowserWindow::close() {
  if (window_ == nullptr) {
    return;
  }
  GtkWindow* window = window_;
  WebKitWebView* view = view_;
  window_ = nullptr;
  view_ = nullptr;
  back_ = forward_ = lock_ = host_label_ = nullptr;
  loads_.reset();
  g_cancellable_cancel(checks_);
  g_clear_object(&checks_);
  if (GtkWidget* host = GTK_WIDGET(g_weak_ref_get(&host_))) {
    guest_session::removeWindow(host, window);
    g_object_unref(host);
  }
  g_signal_handlers_disconnect_by_data(view, this);
  g_signal_handlers_disconnect_by_data(window, this);
  // Not destroyed with its parent: it goes with its plug-in, which may outlive the app's
  // window by a moment, and GTK would then keep a pointer to the parent that is gone.
  gtk_window_set_transient_for(window, nullptr);
  gtk_window_destroy(window);
  g_object_unref(view);
  g_object_unref(window);
  if (events_.closed) {
    events_.closed();
  }
}

namespace {

// What the header shows for each state of the document on screen: its icon, its word (the
// tooltip and the window's title) and the lock's name for a screen reader.
struct SecurityLook {
  const char* icon;
  const char* word;
  const char* name;
};

SecurityLook securityLook(PageSecurity security) {
  switch (security) {
    case PageSecurity::secure:
      return {"channel-secure-symbolic", N_("Secure"), N_("Secure connection")};
    case PageSecurity::certificateProblem:
      return {"dialog-warning-symbolic", N_("Certificate problem"), N_("Certificate problem")};
    case PageSecurity::plain:
      break;
  }
  return {"channel-insecure-symbolic", N_("Not secure"), N_("Not secure")};
}

}  // namespace

std::string GtkBrowserWindow::securityText() const {
  if (view_ == nullptr || !loads_) {
    return {};
  }
  // Before anything is on screen, the address being loaded, claiming nothing.
  BrowserLoads::Shown shown = loads_->shown();
  if (shown.url.empty()) {
    const char* uri = webkit_web_view_get_uri(view_);
    shown = BrowserLoads::Shown{uri != nullptr ? uri : "", PageSecurity::plain, false};
  }
  const std::string host = hostOf(shown.url);
  if (host.empty()) {
    return {};
  }
  return host + " — " + tr(securityLook(shown.security).word);
}

void GtkBrowserWindow::updateHeader() {
  if (window_ == nullptr) {
    return;
  }
  const std::string text = securityText();
  const PageSecurity security =
      loads_->shown().url.empty() ? PageSecurity::plain : loads_->shown().security;
  const SecurityLook look = securityLook(security);
  gtk_image_set_from_icon_name(GTK_IMAGE(lock_), look.icon);
  const auto dash = text.find(" — ");
  gtk_label_set_text(GTK_LABEL(host_label_), text.substr(0, dash).c_str());
  gtk_widget_set_tooltip_text(host_label_, text.c_str());
  gtk_widget_set_tooltip_text(lock_, dash == std::string::npos ? "" : tr(look.word).c_str());
  gtk_accessible_update_property(GTK_ACCESSIBLE(lock_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 tr(look.name).c_str(), -1);
  gtk_window_set_title(window_, text.c_str());
  gtk_widget_set_sensitive(back_, webkit_web_view_can_go_back(view_));
  gtk_widget_set_sensitive(forward_, webkit_web_view_can_go_forward(view_));
}

void GtkBrowserWindow::showErrorPage(const BrowserLoadFailure& failure) {
  // Under the failed address: the header names it, and Reload or "Try again" load it again.
  webkit_web_view_load_alternate_html(view_, browserErrorPageHTML(failure).c_str(),
                                      failure.url.c_str(), nullptr);
}

void GtkBrowserWindow::load(const std::string& url) {
  webkit_web_view_load_uri(view_, url.c_str());
}

void GtkBrowserWindow::checkCertificate(const std::string& url) {
  checkServerCertificate(url, checks_, [this, url](std::optional<GTlsCertificateFlags> errors) {
    if (loads_) {
      loads_->certificateChecked(
          url, errors && *errors != 0 ? std::optional(certificateProblem(*errors)) : std::nullopt);
    }
  });
}

void GtkBrowserWindow::pageLoaded(const std::string& url) {
  if (events_.pageLoaded) {
    events_.pageLoaded(url);
  }
}

void GtkBrowserWindow::loadFailed(const BrowserLoadFailure& failure) {
  if (events_.loadFailed) {
    events_.loadFailed(failure);
  }
}

gboolean GtkBrowserWindow::onCloseRequest(GtkWindow* /*window*/, gpointer self) {
  static_cast<GtkBrowserWindow*>(self)->close();
  // TRUE stops GTK's own handling, which would destroy a window that close() has already dealt
  // with.
  return TRUE;
}

// The address can change without a load, as when a page's script edits its history.
void GtkBrowserWindow::onUriChanged(GObject* /*object*/, GParamSpec* /*property*/, gpointer self) {
  static_cast<GtkBrowserWindow*>(self)->updateHeader();
}

void GtkBrowserWindow::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* browser = static_cast<GtkBrowserWindow*>(self);
  const char* reported = webkit_web_view_get_uri(view);
  const std::string uri = reported != nullptr ? reported : "";
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      browser->loads_->started(uri);
      break;
    case WEBKIT_LOAD_COMMITTED: {
      // How it came is known from the commit on: an https page shown despite its
      // certificate's errors (no policy here lets one through) is still told apart.
      PageSecurity security = PageSecurity::plain;
      auto parsed = parseURI(uri);
      if (parsed && parsed->scheme_id() == boost::urls::scheme::https) {
        GTlsCertificate* certificate = nullptr;
        auto errors = static_cast<GTlsCertificateFlags>(0);
        const bool known = webkit_web_view_get_tls_info(view, &certificate, &errors) != FALSE;
        security = known && errors == 0 ? PageSecurity::secure : PageSecurity::certificateProblem;
      }
      browser->loads_->committed(uri, security);
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      browser->loads_->finished(uri);
      break;
    case WEBKIT_LOAD_REDIRECTED:
      browser->loads_->redirected(uri);
      break;
  }
  browser->updateHeader();
}

gboolean GtkBrowserWindow::onLoadFailed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/,
                                        const char* uri, GError* error, gpointer self) {
  auto* browser = static_cast<GtkBrowserWindow*>(self);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    // Not the API's cancellation (a newer load, a stop): the engine's own, under the load.
    browser->loads_->interrupted(BrowserLoadFailure{
        uri != nullptr ? uri : "", BrowserFailureReason::network, error->message, {}});
  } else if (auto reason = failureReason(error)) {
    browser->loads_->failed(BrowserLoadFailure{
        uri != nullptr ? uri : "", *reason, error != nullptr ? error->message : "", {}});
  } else {
    browser->loads_->stopped();
  }
  return TRUE;  // never the engine's error page
}

gboolean GtkBrowserWindow::onLoadFailedWithTlsErrors(WebKitWebView* /*view*/, const char* uri,
                                                     GTlsCertificate* /*certificate*/,
                                                     GTlsCertificateFlags errors, gpointer self) {
  auto* browser = static_cast<GtkBrowserWindow*>(self);
  browser->loads_->failed(
      BrowserLoads::certificateFailure(uri != nullptr ? uri : "", certificateProblem(errors)));
  return TRUE;  // no exception is ever made for it
}

// Local frames pass before the policy is asked, since they have no host for it to judge. An
// address of any other scheme fails at isWebPage().
bool GtkBrowserWindow::allows(const char* uri) const {
  if (isLocalFrame(uri)) {
    return true;
  }
  return isWebPage(uri) && policy_.allowsBrowserPage(uri != nullptr ? uri : "");
}

void GtkBrowserWindow::refuse(const char* uri, const char* why) const {
  std::string shown = uri != nullptr ? uri : "";
  // The address comes from a page, so it is cut to 200 bytes and stripped of control characters: a
  // line break in it becomes a question mark and cannot start a log line of its own.
  shown = shown.substr(0, 200);
  for (char& c : shown) {
    // The cast keeps UTF-8 text intact: where char is signed, bytes from 0x80 up are negative and
    // would pass for control characters.
    c = static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  }
  std::fprintf(stderr, "mox browser: not opening \"%s\": %s.\n", shown.c_str(), why);
}

gboolean GtkBrowserWindow::onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
  const auto* browser = static_cast<GtkBrowserWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A second line: what the top frame shows is a page the browser may show.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) == FALSE ||
        !browser->policy_.isKiosk() || (isWebPage(uri) && browser->allows(uri))) {
      return FALSE;
    }
    browser->refuse(uri, "this kiosk's browser shows only the venue's own sites");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD &&
      browser->loads_->shown().errorPage) {
    // The engine reloads the error page's own document (a blank one); the person asked for
    // the page that failed.
    webkit_policy_decision_ignore(decision);
    webkit_web_view_load_uri(view, browser->loads_->shown().url.c_str());
    return TRUE;
  }
  if (!browser->allows(uri)) {
    browser->refuse(uri, isWebPage(uri) ? "this kiosk's browser shows only the venue's own sites"
                                        : "not a web page");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    if (!browser->policy_.allowsNewWindows()) {
      browser->refuse(uri, "a kiosk opens no new windows");
      return TRUE;
    }
    // One view: a page asking for a new window gets this one.
    webkit_web_view_load_uri(view, uri);
    return TRUE;
  }
  return FALSE;
}

}  // namespace mox
