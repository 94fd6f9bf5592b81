// The baseline of the app's start-up benchmark: a bare WebKitGTK 6 window that loads a web
// application from a folder the way the app does (the same scheme and origin, served from
// the folder, secure and CORS-enabled so module scripts run), and prints the page's
// console messages to stderr as "console.<level>: <text>", as the app's --console does.
//
//   mox_bare_webkit DIR
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kScheme = "mox-app";
constexpr const char* kStartURL = "mox-app://bundle/index.html";

// The page's console, forwarded through a message handler of the page's own world.
constexpr const char* kConsoleScript = R"JS(
for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
  const original = console[level];
  console[level] = function(...args) {
    try {
      const text = args.map((a) => typeof a === 'string' ? a : JSON.stringify(a)).join(' ');
      window.webkit.messageHandlers.console.postMessage(level + ': ' + text);
    } catch (e) {}
    return original.apply(this, args);
  };
}
)JS";

struct Bare {
  std::string folder;
};

const char* contentType(const std::string& path) {
  const auto dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

// Serves mox-app://bundle/<path> from the folder. No checks beyond the bare minimum:
// this program only ever loads the benchmark's own copy of the page.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* bare = static_cast<const Bare*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") {
    path = "/index.html";
  }
  const std::string file = bare->folder + path;
  gchar* contents = nullptr;
  gsize length = 0;
  if (path.find("..") != std::string::npos ||
      !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not Found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), contentType(path));
  g_object_unref(stream);
}

void onConsole(WebKitUserContentManager* /*manager*/, JSCValue* message, gpointer /*data*/) {
  gchar* text = jsc_value_to_string(message);
  std::fprintf(stderr, "console.%s\n", text != nullptr ? text : "");
  g_free(text);
}

void onActivate(GtkApplication* application, gpointer /*data*/) {
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKit");
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 720);  // the app's window size
  GtkWidget* view = webkit_web_view_new();
  WebKitUserContentManager* content =
      webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
  webkit_user_content_manager_register_script_message_handler(content, "console", nullptr);
  g_signal_connect(content, "script-message-received::console", G_CALLBACK(onConsole), nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(kConsoleScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kStartURL);
  gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s WEB_DIRECTORY\n", argv[0]);
    return 2;
  }
  Bare bare{argv[1]};  // lives until g_application_run returns
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, serve, &bare, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GtkApplication* application =
      gtk_application_new("org.mox.BareWebKit", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application, "activate", G_CALLBACK(onActivate), nullptr);
  char* args[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(application), 1, args);
  g_object_unref(application);
  return status;
}
