#pragma once
// Back-end header: a view that is a GTK widget. Only back ends include this (GTK inside).
#include <gtk/gtk.h>

#include "Platform/UIKit/UIViewController.h"

namespace mox {

class GtkHostedView final : public UIView {
 public:
  // Takes a reference (sinking a floating one) for the life of the view.
  explicit GtkHostedView(GtkWidget* widget) : widget_(GTK_WIDGET(g_object_ref_sink(widget))) {}
  ~GtkHostedView() override { g_object_unref(widget_); }

  GtkWidget* widget() const { return widget_; }

 private:
  GtkWidget* widget_;
};

}  // namespace mox
