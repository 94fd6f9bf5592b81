#pragma once
// Back-end header: the parts of a picture of a GTK window (GTK and WebKit inside). GTK
// draws the window; the page of a web view in it is drawn by WebKit outside GTK's own
// rendering and is asked of the web view (webkit_web_view_get_snapshot). Main thread.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace mox {

// The first web view in `widget`'s tree, `widget` itself included, or null.
WebKitWebView* webViewIn(GtkWidget* widget);

// `widget` as GTK draws it now, a reference for the caller; null when it cannot be drawn
// (not shown, or no size yet).
GdkTexture* renderWidget(GtkWidget* widget);

}  // namespace mox
