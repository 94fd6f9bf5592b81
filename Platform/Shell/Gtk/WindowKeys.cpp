#include "Platform/Shell/Gtk/WindowKeys.h"

namespace mox {

namespace {

gboolean closeWindow(GtkWidget* widget, GVariant* /*arguments*/, gpointer /*data*/) {
  gtk_window_close(GTK_WINDOW(widget));
  return TRUE;
}

struct FocusPair {
  GtkWidget* header;
  GtkWidget* page;
};

gboolean switchFocus(GtkWidget* /*widget*/, GVariant* /*arguments*/, gpointer data) {
  const auto* pair = static_cast<const FocusPair*>(data);
  GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(pair->page));
  const bool inPage =
      focus != nullptr && (focus == pair->page || gtk_widget_is_ancestor(focus, pair->page));
  if (inPage) {
    // The header's first control that can take the focus, in its own order.
    if (gtk_widget_child_focus(pair->header, GTK_DIR_TAB_FORWARD) == FALSE) {
      gtk_widget_grab_focus(pair->header);
    }
  } else {
    gtk_widget_grab_focus(pair->page);
  }
  return TRUE;
}

void forgetPair(gpointer data) {
  delete static_cast<FocusPair*>(data);  // NOLINT(cppcoreguidelines-owning-memory)
}

void addShortcuts(GtkWindow* window, std::initializer_list<const char*> keys,
                  GtkShortcutFunc action, gpointer data, GDestroyNotify destroy,
                  GtkPropagationPhase phase) {
  GtkEventController* controller = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(controller, phase);
  GtkShortcutAction* callback = gtk_callback_action_new(action, data, destroy);
  bool first = true;
  for (const char* key : keys) {
    GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(key);
    if (trigger == nullptr) {
      continue;
    }
    // Each shortcut takes its own reference of the shared action.
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(controller),
        gtk_shortcut_new(trigger, first ? callback : GTK_SHORTCUT_ACTION(g_object_ref(callback))));
    first = false;
  }
  if (first) {
    g_object_unref(callback);
  }
  gtk_widget_add_controller(GTK_WIDGET(window), controller);
}

}  // namespace

void closeOnKeys(GtkWindow* window, std::initializer_list<const char*> keys) {
  // Bubbling: a page's own use of the key comes first.
  addShortcuts(window, keys, &closeWindow, nullptr, nullptr, GTK_PHASE_BUBBLE);
}

void moveFocusWithF6(GtkWindow* window, GtkWidget* header, GtkWidget* page) {
  // Captured: a page never keeps F6 from the window. GTK frees the pair with the shortcut.
  // NOLINTNEXTLINE(cppcoreguidelines-owning-memory)
  auto* pair = new FocusPair{header, page};
  addShortcuts(window, {"F6", "<Shift>F6"}, &switchFocus, pair, &forgetPair, GTK_PHASE_CAPTURE);
}

}  // namespace mox
