/*
 * Decides what happens to each download that a network session starts. The rule is stored on the
 * session itself, and one signal handler reads it back when a download begins. The download is
 * then either cancelled, with a report on standard error and the page's console, or held at its
 * choice of destination until the person answers a save dialog.
 */
#include "Platform/Shell/Gtk/DownloadPolicy.h"

#include <cstdio>
#include <optional>
#include <string>

#include "Platform/Foundation/Localization.h"
#include "Platform/UIKit/Gtk/SaveDialog.h"

namespace mox {

namespace {

constexpr const char* kPolicyKey = "mox-download-policy";

// A download without a request or an address gives an empty string, so the report then shows empty
// quotes.
std::string addressOf(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  std::string text = uri != nullptr ? uri : "";
  // Page-supplied: one bounded line of printable ASCII on the terminal.
  if (text.size() > 200) {
    text = text.substr(0, 200) + "…";
  }
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      c = '?';
    }
  }
  return text;
}

void reportOnPage(WebKitWebView* view, const std::string& message) {
  if (view == nullptr) {
    return;
  }
  // The text goes in as an argument, never as source.
  GVariantDict arguments;
  // The dictionary lives on the stack; g_variant_dict_end() hands its contents to the call and
  // clears it, so nothing is left to free here. The names inserted become the variables that the
  // script sees.
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "message", "s", message.c_str());
  webkit_web_view_call_async_javascript_function(view, "console.warn(message)", -1,
                                                 g_variant_dict_end(&arguments), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

gboolean refuseDestination(WebKitDownload* download, gchar* /*suggested*/, gpointer /*unused*/) {
  webkit_download_cancel(download);
  return TRUE;  // no destination: nothing is written
}

void refuse(WebKitDownload* download) {
  // Also when the download reaches its destination before the cancel is seen.
  g_signal_connect(download, "decide-destination", G_CALLBACK(&refuseDestination), nullptr);
  const std::string message = "refused a download of \"" + addressOf(download) +
                              "\": the app saves no files from its pages.";
  std::fprintf(stderr, "mox shell: %s\n", message.c_str());
  reportOnPage(webkit_download_get_web_view(download), "Mox " + message);
  webkit_download_cancel(download);
}

gboolean askDestination(WebKitDownload* download, gchar* suggested, gpointer /*unused*/) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkRoot* root = view != nullptr ? gtk_widget_get_root(GTK_WIDGET(view)) : nullptr;
  // The dialog answers after this handler has returned, so the download is kept alive until then.
  // The callback gives the reference back on both of its paths, which relies on it running exactly
  // once.
  g_object_ref(download);
  // The translations stay in locals because only their character pointers are passed on;
  // temporaries would be gone before the call.
  const std::string title = tr("Save the file");
  const std::string save = tr("_Save");
  const std::string cancel = tr("_Cancel");
  askWhereToSave(root != nullptr && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr,
                 {title.c_str(), save.c_str(), cancel.c_str()},
                 suggested != nullptr ? suggested : "",
                 [download](std::optional<std::string> path) {
                   if (path) {
                     // The dialog asked before replacing a file.
                     webkit_download_set_allow_overwrite(download, TRUE);
                     webkit_download_set_destination(download, path->c_str());
                   } else {
                     webkit_download_cancel(download);
                   }
                   g_object_unref(download);
                 });
  return TRUE;  // the destination comes with the person's answer
}

void onDownloadStarted(WebKitNetworkSession* session, WebKitDownload* download,
                       gpointer /*unused*/) {
  // Undoes the plus one of applyDownloadPolicy(), which stores the rule before it connects this
  // handler.
  const auto rule = static_cast<KioskPolicy::Downloads>(
      GPOINTER_TO_INT(g_object_get_data(G_OBJECT(session), kPolicyKey)) - 1);
  if (rule == KioskPolicy::Downloads::kAskWhereToSave) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(&askDestination), nullptr);
  } else {
    refuse(download);
  }
}

}  // namespace

void applyDownloadPolicy(WebKitNetworkSession* session, KioskPolicy::Downloads rule) {
  // Without this check, a second web view on the same session would connect the handler again and
  // each download would be handled twice. The first rule stays, even when a later call brings a
  // different one.
  if (g_object_get_data(G_OBJECT(session), kPolicyKey) != nullptr) {
    return;
  }
  // Stored plus one, so that no rule reads as "none yet".
  g_object_set_data(G_OBJECT(session), kPolicyKey, GINT_TO_POINTER(static_cast<int>(rule) + 1));
  g_signal_connect(session, "download-started", G_CALLBACK(&onDownloadStarted), nullptr);
}

}  // namespace mox
