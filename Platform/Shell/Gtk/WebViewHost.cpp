/*
 * Hosts the web application in a WebKitGTK view and connects it to the plug-in bridge. Page
 * messages arrive through a relay script in a separate script world, are checked for the app's
 * origin and go to the bridge; answers return through the kept reply. Events for the page take the
 * other way, through life_, which is told of loads, failures and delivery results and calls back
 * here to load, show a substitute page, deliver or schedule. Navigation is decided by a policy
 * function whose verdict is carried out here. The callbacks hold a bare pointer to the host, so
 * the destructor must detach them before the view goes.
 */
#include "Platform/Shell/Gtk/WebViewHost.h"

// GCC's flow analysis at -O3 reports null dereferences and overlapping copies inside
// Boost.URL's and libstdc++'s inlined code that cannot happen; our own code is checked
// by the debug and sanitizer builds.
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wrestrict"

#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>
#include <cstdio>
#include <cstring>

#include "Platform/Shell/BridgeMessage.h"
#include "Platform/Shell/BridgeScripts.h"
#include "Platform/Shell/CertificatePage.h"
#include "Platform/Shell/Gtk/CertificateFlags.h"
#include "Platform/Shell/Gtk/DownloadPolicy.h"
#include "Platform/Shell/NavigationPolicy.h"
#include "Platform/Shell/OfflinePage.h"
#include "Platform/Shell/PageLanguages.h"
#include "Platform/Shell/WindowTitle.h"
#include "Platform/UIKit/Gtk/GtkView.h"

namespace mox {

namespace {

// The scheme handler serves all web views of the process, so each view carries its own directory
// under this key.
constexpr const char* kWebDirectoryKey = "mox-web-directory";

// A reply to one message of the relay, kept until the bridge answers.
struct ScriptReply {
  // Takes references of its own to both objects, since the bridge may answer long after the signal
  // handler has returned.
  ScriptReply(WebKitScriptMessageReply* replyToKeep, JSCContext* contextToKeep)
      : reply(webkit_script_message_reply_ref(replyToKeep)),
        context(JSC_CONTEXT(g_object_ref(contextToKeep))) {}
  ~ScriptReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  // A copy would release the same two references a second time; share the object through a
  // shared_ptr instead.
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;

  void answer(const std::string& text) const {
    // The answer travels as a string and is JSON.parse'd by the runtime.
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// The stream reads `reason` in place, without a copy and without freeing it, so the text must
// outlive the request. The callers pass string literals. The same text is used as the status line
// and as the body.
void finishWithStatus(WebKitURISchemeRequest* request, int status, const char* reason) {
  GInputStream* stream = g_memory_input_stream_new_from_data(reason, -1, nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(reason)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Serves mox-app://bundle/<path> from the requesting web view's web directory.
void serveWebApp(WebKitURISchemeRequest* request, gpointer /*unused*/) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const auto* root = view != nullptr ? static_cast<const std::filesystem::path*>(
                                           g_object_get_data(G_OBJECT(view), kWebDirectoryKey))
                                     : nullptr;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A missing address is parsed as an empty string, which is not an absolute URI, so it ends in
  // the 404 below and not in a null dereference.
  auto parsed = boost::urls::parse_absolute_uri(uri != nullptr ? uri : "");
  if (root == nullptr || !parsed || parsed->encoded_host() != kWebAppHost) {
    finishWithStatus(request, 404, "Not Found");
    return;
  }
  // The path is passed on still percent-encoded; decoding it and judging whether it may be served
  // is left to resolveWebResource().
  WebResource resource = resolveWebResource(*root, parsed->encoded_path());
  if (resource.status == 403) {
    finishWithStatus(request, 403, "Forbidden");
    return;
  }
  if (resource.status != 200) {
    finishWithStatus(request, 404, "Not Found");
    return;
  }
  GFile* file = g_file_new_for_path(resource.file.c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(file, nullptr, &error);
  GFileInfo* info =
      stream != nullptr
          ? g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr)
          : nullptr;
  // The file may vanish or be unreadable after it was resolved, so opening is checked again. When
  // the stream opened but its size could not be read, `error` is null and the stream is not; the
  // clearing calls accept null for either.
  if (stream == nullptr || info == nullptr) {
    g_clear_error(&error);
    g_clear_object(&stream);
    g_object_unref(file);
    finishWithStatus(request, 404, "Not Found");
    return;
  }
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), g_file_info_get_size(info));
  // The response's content type takes the bare type, while the header below keeps the parameters:
  // "text/html; charset=utf-8" is cut to "text/html". Without a semicolon find() gives npos and
  // the whole text is kept.
  const std::string mime = resource.mimeType.substr(0, resource.mimeType.find(';'));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // The same as headers, so that the page sees them (fetch) and nothing is sniffed.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", resource.mimeType.c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response and the request hold references of their own for as long as they read, so those
  // taken here can be dropped at once.
  g_object_unref(response);
  g_object_unref(info);
  g_object_unref(stream);
  g_object_unref(file);
}

// The person's languages, as valid tags whatever the locale (PageLanguages.h).
void tellPagesTheLanguages(WebKitWebContext* context) {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    names.emplace_back(*name);
  }
  const std::vector<std::string> tags = pageLanguages(names);
  // `list` only points into the strings of `tags`, so `tags` must stay unchanged until the call
  // below. The extra place reserved is for the null that ends the array.
  std::vector<const gchar*> list;
  list.reserve(tags.size() + 1);
  for (const std::string& tag : tags) {
    list.push_back(tag.c_str());
  }
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, list.data());
}

// The scheme belongs to the web context, shared by every web view of the process.
void registerWebAppScheme() {
  // Registration is once per process, however many hosts are made. The flag has no lock, so hosts
  // must be created on one thread.
  static bool registered = false;
  if (registered) {
    return;
  }
  registered = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kWebAppScheme, &serveWebApp, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure and CORS-enabled, so that module scripts and fetch work as on https.
  webkit_security_manager_register_uri_scheme_as_secure(security, kWebAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kWebAppScheme);
  tellPagesTheLanguages(context);
}

// Nothing waits for the result: no callback is given, so a failed launch goes unreported.
void openWithTheDesktop(const std::string& uri) {
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
}

const char* terminationText(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended";
  }
  return "ended";
}

}  // namespace

// The scheme is registered before the view is made, so that the first load already finds it. life_
// receives configuration_ and the host by reference while the host is still being built: the view
// and its content manager do not exist until the body has run.
WebViewHost::WebViewHost(WebAppConfiguration configuration)
    : configuration_(std::move(configuration)),
      appOrigin_(configuration_.appOrigin()),
      reporter_(
          [](const std::string& text) { std::fprintf(stderr, "mox shell: %s\n", text.c_str()); }),
      openExternally_(&openWithTheDesktop),
      life_(configuration_, *this) {
  registerWebAppScheme();
  // A new widget has a floating reference; sinking it makes the host an owner beside any
  // container, until the destructor releases it. content_ is borrowed from the view and has no
  // reference of its own.
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
  content_ = webkit_web_view_get_user_content_manager(view_);
  // The view owns this copy of the path and deletes it when it is finalized, so the scheme handler
  // can still read it if the view outlives the host.
  g_object_set_data_full(G_OBJECT(view_), kWebDirectoryKey,
                         new std::filesystem::path(configuration_.webDirectory),
                         [](gpointer data) { delete static_cast<std::filesystem::path*>(data); });

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  if (configuration_.inspector) {
    if (configuration_.policy.allowsInspector()) {
      webkit_settings_set_enable_developer_extras(settings, TRUE);
    } else {
      // The start refuses the two together; a configuration made otherwise is told here.
      report("the inspector stays off: a kiosk never offers it to a guest.");
    }
  }
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  // The handler is registered in the shell's script world alone, so scripts in the page's own
  // world do not see it and have to go through the relay. The signal's detail after "::" must be
  // the same name, or onMessage() would not be called.
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_, kBridgeMessageHandler, kBridgeScriptWorld);
  g_signal_connect(
      content_,
      (std::string("script-message-with-reply-received::") + kBridgeMessageHandler).c_str(),
      G_CALLBACK(&WebViewHost::onMessage), this);
  webkit_user_content_manager_register_script_message_handler(content_, kPageLoadedHandler,
                                                              kBridgeScriptWorld);
  g_signal_connect(content_,
                   (std::string("script-message-received::") + kPageLoadedHandler).c_str(),
                   G_CALLBACK(&WebViewHost::onPageLoaded), this);
  // The destructor unregisters under the same condition; installScripts() passes the flag on to
  // both scripts.
  if (configuration_.forwardConsole) {
    webkit_user_content_manager_register_script_message_handler(content_, kConsoleMessageHandler,
                                                                kBridgeScriptWorld);
    g_signal_connect(content_,
                     (std::string("script-message-received::") + kConsoleMessageHandler).c_str(),
                     G_CALLBACK(&WebViewHost::onConsoleMessage), this);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebViewHost::onDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebViewHost::onLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&WebViewHost::onLoadFailed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors",
                   G_CALLBACK(&WebViewHost::onLoadFailedWithTLSErrors), this);
  // The window is named after its page.
  g_signal_connect(view_, "notify::title",
                   G_CALLBACK(+[](WebKitWebView* view, GParamSpec* /*property*/, gpointer) {
                     GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
                     // Until the view has been placed in a window there is nothing to name, and
                     // the change of title is skipped.
                     if (root != nullptr && GTK_IS_WINDOW(root)) {
                       const char* title = webkit_web_view_get_title(view);
                       gtk_window_set_title(GTK_WINDOW(root),
                                            windowTitle(title != nullptr ? title : "").c_str());
                     }
                   }),
                   nullptr);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&WebViewHost::onWebProcessTerminated), this);
  applyDownloadPolicy(webkit_web_view_get_network_session(view_), KioskPolicy::appDownloads());
  if (!configuration_.policy.allowsContextMenu()) {
    // No menu to reload, go back or inspect on a kiosk.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
  }
  // Zero switches the reset off. The setting is in minutes and the timer takes seconds: 5 becomes
  // 300.
  if (configuration_.idleResetMinutes > 0) {
    idleReset_ = std::make_unique<IdleReset>(GTK_WIDGET(view_), configuration_.idleResetMinutes * 60U,
                                             [this] { loadStartPage(); });
  }
}

WebViewHost::~WebViewHost() {
  // Goes first, because it removes its event controller from the view and its timer calls
  // loadStartPage() on this host.
  idleReset_.reset();
  cancelSchedule();
  // Answers still on their way find no host.
  g_cancellable_cancel(deliveries_);
  g_object_unref(deliveries_);
  // The bridge may outlive the host, and both callbacks capture `this`; empty ones replace them so
  // that a later registration or event does not reach a destroyed object.
  if (auto bridge = bridge_.lock()) {
    bridge->setRegistrationObserver({});
    bridge->setEventSink({});
  }
  // Signals are disconnected while the host's reference still keeps the view, and with it
  // content_, alive. The view may live on in a container after the release below, so its handlers
  // must not be left pointing here.
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  webkit_user_content_manager_unregister_script_message_handler(content_, kBridgeMessageHandler,
                                                                kBridgeScriptWorld);
  webkit_user_content_manager_unregister_script_message_handler(content_, kPageLoadedHandler,
                                                                kBridgeScriptWorld);
  if (configuration_.forwardConsole) {
    webkit_user_content_manager_unregister_script_message_handler(content_, kConsoleMessageHandler,
                                                                  kBridgeScriptWorld);
  }
  g_object_unref(view_);
}

std::unique_ptr<UIView> WebViewHost::makeView() {
  return std::make_unique<GtkHostedView>(widget());
}

// The bridge is held weakly, so the host does not keep it alive. Plug-ins registered later trigger
// the observer, which rebuilds the scripts; the direct call at the end covers those registered
// already.
void WebViewHost::attach(const std::shared_ptr<Bridge>& bridge) {
  bridge_ = bridge;
  bridge->setRegistrationObserver([this] { installScripts(); });
  bridge->setEventSink([this](Bridge::PluginEvent event) { sendPluginEvent(std::move(event)); });
  installScripts();
}

// Replaces the whole script set, as the runtime's text contains the list of plug-ins. Scripts run
// at document start, so a document that is already loaded keeps the old runtime until the next
// load. With the bridge gone, the old scripts are removed and none are added.
void WebViewHost::installScripts() {
  auto bridge = bridge_.lock();
  webkit_user_content_manager_remove_all_scripts(content_);
  if (!bridge) {
    return;
  }
  // This script runs in the page's own world, where the web application can use it. Like the
  // relay, it goes into the top frame only, so embedded frames get no bridge.
  const std::string runtime =
      bridgePageRuntimeScript(bridge->pluginDescriptions(), configuration_.forwardConsole);
  WebKitUserScript* page =
      webkit_user_script_new(runtime.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  // The relay runs in the shell's world, which holds the message handlers, and has the app's
  // origin built in so that it can refuse other pages itself.
  const std::string relay = bridgeRelayScript(appOrigin_, configuration_.forwardConsole);
  WebKitUserScript* privileged = webkit_user_script_new_for_world(
      relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeScriptWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, privileged);
  webkit_user_content_manager_add_script(content_, page);
  webkit_user_script_unref(privileged);
  webkit_user_script_unref(page);
}

void WebViewHost::loadStartPage() {
  life_.loadStartPage();
}

void WebViewHost::navigate(const std::string& url) {
  life_.navigate(url);
}

std::string WebViewHost::askedURL() const {
  // WebKit answers with the address of the load asked for last, as it will report it.
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}

// Returns the address as WebKit now states it, which may be spelled differently from `url`. The
// load signals report addresses in that same form, so life_ can compare the two.
std::string WebViewHost::load(const std::string& url) {
  webkit_web_view_load_uri(view_, url.c_str());
  return askedURL();
}

std::string WebViewHost::reload() {
  webkit_web_view_reload(view_);
  return askedURL();
}

void WebViewHost::dispatchToPage(std::string type, boost::json::object detail) {
  // `false` marks a window event: the type travels as its name and the detail as separate JSON.
  // The event is handed to life_, not to the page, because the page may not be ready for it.
  life_.send(PageEvent{false, std::move(type), boost::json::serialize(detail)});
}

void WebViewHost::sendPluginEvent(Bridge::PluginEvent event) {
  auto text = encodePluginEvent(event.plugin, event.event, event.data);
  if (!text) {
    report("an event of " + event.plugin + " was dropped: it is not valid UTF-8.");
    return;
  }
  // The name stays empty, since the encoded text already contains the plug-in and the event.
  life_.send(PageEvent{true, {}, std::move(*text)});
}

// One delivery on its way to the page's world, until the page answers for it.
struct WebViewHost::Delivery {
  // Not owned, and possibly destroyed by the time the answer comes; it must not be touched after a
  // cancelled call.
  WebViewHost* host;
  uint64_t id;
};

// Runs the relay's delivery call with the four values as its named arguments; the names must match
// those used in kRelayDeliverCall. The result comes later in onDeliveryAnswered(), which passes
// `delivery` back to life_ so that it knows which event was answered.
void WebViewHost::deliver(const PageEvent& event, uint64_t delivery, const std::string& document) {
  // Delivered by the relay, in the shell's own script world, whose globals page script
  // cannot replace. The values go in as arguments, never as source text.
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "kind", "s", event.fromPlugin ? "plugin" : "window");
  g_variant_dict_insert(&arguments, "name", "s", event.name.c_str());
  g_variant_dict_insert(&arguments, "json", "s", event.json.c_str());
  g_variant_dict_insert(&arguments, "page", "s", document.c_str());
  // Ownership passes through the callback's data pointer: release() gives it up here and
  // onDeliveryAnswered() takes it back, also after a cancel or an error.
  auto pending = std::make_unique<Delivery>(Delivery{this, delivery});
  webkit_web_view_call_async_javascript_function(
      view_, kRelayDeliverCall, -1, g_variant_dict_end(&arguments), kBridgeScriptWorld, nullptr,
      deliveries_, &WebViewHost::onDeliveryAnswered, pending.release());
}

void WebViewHost::onDeliveryAnswered(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // Cancelled only when the host goes, which it may already have done.
  const bool hostGone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  bool seen = false;
  if (value != nullptr) {
    // Nothing but the exact text kDeliverySeen counts as seen. Any other string or type is a miss,
    // as is a failed call.
    if (jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      seen = std::strcmp(text, kDeliverySeen) == 0;
      g_free(text);
    }
    g_object_unref(value);
  }
  g_clear_error(&error);
  // Must come before the first use of delivery->host. The value, the error and the delivery record
  // are released on this path too.
  if (hostGone) {
    return;
  }
  // An error (the web process ended, the script could not run) is a miss: the event
  // waits for the next page.
  delivery->host->life_.deliveryAnswered(
      delivery->id, seen ? PageLife::Delivery::Seen : PageLife::Delivery::Missed);
}

void WebViewHost::onPageLoaded(WebKitUserContentManager* /*manager*/, JSCValue* message,
                               gpointer self) {
  // Only the relay, in the shell's world of the top frame, holds this handler.
  if (!jsc_value_is_string(message)) {
    return;
  }
  // The text is the name the relay gives for the loaded document. life_ gets it before the buffer
  // is freed.
  gchar* name = jsc_value_to_string(message);
  static_cast<WebViewHost*>(self)->life_.pageLoaded(name != nullptr ? name : "");
  g_free(name);
}

gboolean WebViewHost::onMessage(WebKitUserContentManager* /*manager*/, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer self) {
  auto* host = static_cast<WebViewHost*>(self);
  // Shared because the bridge takes the answer as a std::function, which must be copyable, while a
  // ScriptReply is not. The last copy to go releases the reply.
  auto pending = std::make_shared<ScriptReply>(reply, jsc_value_get_context(message));
  // The relay refuses other origins itself; the native side checks again so that a page
  // of another origin can never reach a plug-in.
  if (!host->pageIsOfAppOrigin()) {
    pending->answer(
        encodeRejection(nullptr, "Plug-ins answer only pages of the app's own origin."));
    return TRUE;
  }
  // The lock keeps the bridge alive while receive() runs, even if its owner lets go of it
  // meanwhile.
  auto bridge = host->bridge_.lock();
  if (!bridge) {
    pending->answer(encodeRejection(nullptr, "The plug-in bridge is gone."));
    return TRUE;
  }
  // A message that is not a string goes on as empty text, so the bridge's own parsing deals with
  // it. The view passed to receive() points into `text`, which is freed right after, so it is
  // valid during that call only.
  gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  bridge->receive(text != nullptr ? std::string_view(text) : std::string_view(),
                  [pending](std::string answer) { pending->answer(answer); });
  g_free(text);
  return TRUE;
}

bool WebViewHost::pageIsOfAppOrigin() {
  // Every call asks; the answer changes only with the page's address.
  const char* uri = webkit_web_view_get_uri(view_);
  const std::string_view current = uri != nullptr ? uri : "";
  // Parsing is repeated only when the address differs from the one checked last. Both fields must
  // change together, or the verdict of one page would be applied to another.
  if (current != checkedURI_) {
    checkedURI_ = current;
    checkedIsAppOrigin_ = isAppOrigin(uri);
  }
  return checkedIsAppOrigin_;
}

void WebViewHost::onConsoleMessage(WebKitUserContentManager* /*manager*/, JSCValue* message,
                                   gpointer /*self*/) {
  gchar* text = jsc_value_to_string(message);
  // Page text: escaped so that it cannot drive the terminal, one line, bounded.
  const std::string line = escapeConsoleText(text != nullptr ? text : "");
  g_free(text);
  std::fprintf(stderr, "console.%s\n", line.c_str());
}

// For this signal TRUE means that the decision has been made here, and FALSE leaves it to WebKit,
// whose default is to go on. Each path that returns TRUE must therefore have settled the decision.
gboolean WebViewHost::onDecidePolicy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
  auto* host = static_cast<WebViewHost*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      return host->decideNavigation(decision, false);
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      return host->decideNavigation(decision, true);
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // A second line: what loads in the top frame is of the app's origin.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Images, scripts and embedded frames pass here; the origin rule is for the document of the
      // top frame.
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        return FALSE;
      }
      const char* uri =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      // A redirect can end at another address than the one first allowed, so the address of the
      // request behind this response is checked again.
      if (host->isAppOrigin(uri)) {
        return FALSE;
      }
      host->report("refused to show \"" + escapeConsoleText(uri != nullptr ? uri : "", 200) +
                   "\": not the app's origin.");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean WebViewHost::decideNavigation(WebKitPolicyDecision* decision, bool newWindow) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw != nullptr ? raw : "";
  // A reload is offered to life_ first. If it takes the reload over, WebKit's own is dropped;
  // otherwise the reload goes through the policy below like any other navigation. A new window is
  // left out of this, since it replaces nothing in this view.
  if (!newWindow &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD &&
      life_.reloadRequested(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  NavigationRequest request;
  request.kind = newWindow ? NavigationRequest::Kind::NewWindow : NavigationRequest::Kind::Navigation;
  request.url = uri;
  request.userGesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  request.linkClicked =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  request.redirect = webkit_navigation_action_is_redirect(action) != FALSE;
  // The qualification is needed: inside the class, the plain name finds the member function and
  // not the policy function.
  const NavigationDecision verdict =
      mox::decideNavigation(request, appOrigin_, configuration_.openExternalLinks);
  switch (verdict.action) {
    case NavigationDecision::Action::Load:
      return FALSE;  // the default: use
    case NavigationDecision::Action::LoadInPlace:
      // No second web view: the app's own pages open in its window.
      webkit_policy_decision_ignore(decision);
      navigate(uri);
      return TRUE;
    case NavigationDecision::Action::OpenOutside:
      webkit_policy_decision_ignore(decision);
      // The address leaves the app through a replaceable function, which the constructor sets to
      // the desktop's default handler.
      openExternally_(uri);
      return TRUE;
    case NavigationDecision::Action::Refuse:
      webkit_policy_decision_ignore(decision);
      report("refused to open \"" + escapeConsoleText(uri, 200) + "\": " + verdict.reason + ".");
      return TRUE;
  }
  return FALSE;
}

// Passes the stages of a load on to life_. The address is read anew at each stage because a
// redirect may change it between start and commit; a redirect itself needs no step of its own.
void WebViewHost::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* host = static_cast<WebViewHost*>(self);
  switch (event) {
    case WEBKIT_LOAD_STARTED: {
      const char* uri = webkit_web_view_get_uri(view);
      host->life_.loadStarted(uri != nullptr ? uri : "");
      break;
    }
    case WEBKIT_LOAD_COMMITTED: {
      const char* uri = webkit_web_view_get_uri(view);
      host->life_.loadCommitted(uri != nullptr ? uri : "");
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      host->life_.loadFinished();
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
  }
}

// Sorts the failure into stopped or network and lets life_ decide whether it is handled. Refusing
// a navigation in onDecidePolicy() can itself end up here, so without the distinction a refused
// link could be treated as a network failure.
gboolean WebViewHost::onLoadFailed(WebKitWebView* /*view*/, WebKitLoadEvent /*event*/,
                                   const char* uri, GError* error, gpointer self) {
  auto* host = static_cast<WebViewHost*>(self);
  // A load the app stopped itself (a refusal, a newer load) is no failure of the page.
  const bool stopped =
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  // TRUE: not WebKit's error page.
  return host->life_.loadFailed(uri != nullptr ? uri : "",
                                stopped ? PageLife::Failure::Stopped : PageLife::Failure::Network,
                                error != nullptr ? error->message : "")
             ? TRUE
             : FALSE;
}

// Certificate failures come by a signal of their own, so they reach life_ as a CertificateProblem
// and not as a network failure.
gboolean WebViewHost::onLoadFailedWithTLSErrors(WebKitWebView* /*view*/, const char* uri,
                                                GTlsCertificate* /*certificate*/,
                                                GTlsCertificateFlags errors, gpointer self) {
  auto* host = static_cast<WebViewHost*>(self);
  // TRUE: handled, so WebKit neither reports it again as load-failed nor shows its own page.
  return host->life_.certificateRefused(uri != nullptr ? uri : "", certificateProblem(errors))
             ? TRUE
             : FALSE;
}

// The address is returned as from load(), so that life_ can recognise the load signals that this
// substitute page causes in turn.
std::string WebViewHost::showCertificatePage(const std::string& failedURL,
                                             const CertificateProblem& problem) {
  // Under the failed URL, as the offline page: the window's address stays the page's, and
  // a reload of it is the person asking to try again.
  webkit_web_view_load_alternate_html(view_, certificatePageHTML(failedURL, problem).c_str(),
                                      failedURL.c_str(), nullptr);
  return askedURL();
}

std::string WebViewHost::showOfflinePage(const std::string& failedURL, long retrySeconds) {
  // Shown under the failed URL: the window's address stays the page's.
  webkit_web_view_load_alternate_html(view_, offlinePageHTML(failedURL, retrySeconds).c_str(),
                                      failedURL.c_str(), nullptr);
  return askedURL();
}

void WebViewHost::onWebProcessTerminated(WebKitWebView* /*view*/,
                                         WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* host = static_cast<WebViewHost*>(self);
  // The steady clock is used so that a change of the machine's wall clock cannot distort the time
  // between two ends of the process.
  host->life_.webProcessEnded(terminationText(reason), std::chrono::steady_clock::now());
}

// At most one load is pending: a new call replaces the one before. The delay must not be negative,
// as the cast to an unsigned number would turn -1 into a wait of more than a century.
void WebViewHost::schedule(std::chrono::seconds delay) {
  cancelSchedule();
  scheduledLoad_ = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer self) -> gboolean {
        auto* host = static_cast<WebViewHost*>(self);
        // Cleared before the call because life_ may schedule again from inside it. Clearing
        // afterwards would erase the new timer's number, and cancelSchedule() could then no longer
        // stop it.
        host->scheduledLoad_ = 0;
        host->life_.scheduledLoadIsDue();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// Can be called with nothing pending. The number is reset because removing the same source twice
// makes GLib complain, and the number could by then belong to another source.
void WebViewHost::cancelSchedule() {
  if (scheduledLoad_ != 0) {
    g_source_remove(scheduledLoad_);
    scheduledLoad_ = 0;
  }
}

void WebViewHost::report(const std::string& text) {
  // Calling an empty std::function throws, so without a reporter the text is dropped.
  if (reporter_) {
    reporter_(text);
  }
}

}  // namespace mox
