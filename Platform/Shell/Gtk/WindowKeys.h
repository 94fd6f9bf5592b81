#pragma once
// The keys the shell's own windows share, so that they behave alike for a person on the
// keyboard: the keys that close a window (as its close button does, through its close
// request), and F6, which moves the focus between a window's header and its page, as in
// browsers (Tab alone never leaves a web page once inside it). Main thread.
#include <gtk/gtk.h>

#include <initializer_list>

namespace mox {

// `keys` in GTK's accelerator syntax ("Escape", "<Control>w"). Keys a page may use for
// itself (Escape) reach the page first; the window closes when the page leaves them.
void closeOnKeys(GtkWindow* window, std::initializer_list<const char*> keys);

// F6 (and Shift+F6) moves the focus from anywhere in `page` to the first control of
// `header` that takes it, and from the header back into the page.
void moveFocusWithF6(GtkWindow* window, GtkWidget* header, GtkWidget* page);

}  // namespace mox
