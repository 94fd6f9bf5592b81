/*
 * Searches a widget tree for its web view, and renders a widget to a texture with the renderer of
 * the window it sits in, keeping no state between calls.
 */
#include "Platform/Shell/Gtk/WindowPicture.h"

namespace mox {

WebKitWebView* webViewIn(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) {
    return WEBKIT_WEB_VIEW(widget);
  }
  // Depth first: a child's whole subtree is searched before its next sibling.
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (WebKitWebView* found = webViewIn(child)) {
      return found;
    }
  }
  return nullptr;
}

GdkTexture* renderWidget(GtkWidget* widget) {
  GtkNative* native = gtk_widget_get_native(widget);
  GskRenderer* renderer = native != nullptr ? gtk_native_get_renderer(native) : nullptr;
  const int width = gtk_widget_get_width(widget);
  const int height = gtk_widget_get_height(widget);
  if (renderer == nullptr || width <= 0 || height <= 0) {
    return nullptr;
  }
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  // A widget that draws nothing leaves an empty snapshot, which gives no node to render.
  if (node == nullptr) {
    return nullptr;
  }
  // Fixes the texture to the widget's size; without it the node's bounds, which may be smaller or
  // larger, would decide.
  const graphene_rect_t area =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &area);
  gsk_render_node_unref(node);
  return texture;
}

}  // namespace mox
