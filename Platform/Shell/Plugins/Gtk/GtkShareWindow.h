#pragma once
// Back-end header: the app's share window in GTK 4 (GTK inside). Over the app's window
// (transient for it, modal): the title, the text, the url's QR code with the url beneath,
// and the choices: Copy (to the clipboard), E-mail (a mailto: address handed to the
// desktop) and, with a QR code, Done (the guests have scanned it). A choice closes the
// window; closing it otherwise is no choice, and so is the end of the guest's session (the
// idle reset). A kiosk hands nothing to other programs: no E-mail there. Main thread.
#include <gtk/gtk.h>

#include <memory>

#include "Platform/Configuration/KioskPolicy.h"
#include "Platform/Shell/Plugins/Presenters.h"
#include "Platform/Shell/Plugins/QRCode.h"

namespace mox {

inline constexpr const char* kShareWindowName = "mox-share";

class GtkShareWindow final : public SharePresenter {
 public:
  // `host` is a widget of the app's window (its web view); held weakly.
  GtkShareWindow(GtkWidget* host, KioskPolicy policy);
  ~GtkShareWindow() override;
  GtkShareWindow(const GtkShareWindow&) = delete;
  GtkShareWindow& operator=(const GtkShareWindow&) = delete;

  bool isPresenting() const override { return window_ != nullptr; }
  void present(const ShareRequest& request, Completion completion) override;

  // The mailto: address of a request: subject the title, body the text and the url.
  static std::string mailtoAddress(const ShareRequest& request);

 private:
  static void onCopy(GtkButton* button, gpointer self);
  static void onEmail(GtkButton* button, gpointer self);
  static void onDone(GtkButton* button, gpointer self);
  static gboolean onCloseRequest(GtkWindow* window, gpointer self);
  static void drawCode(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer self);

  // Answers once and closes the window.
  void finish(std::optional<ShareActivity> activity);

  GWeakRef host_;
  const KioskPolicy policy_;
  GtkWindow* window_ = nullptr;
  ShareRequest request_;
  std::optional<QRCode> code_;
  Completion completion_;
};

}  // namespace mox
