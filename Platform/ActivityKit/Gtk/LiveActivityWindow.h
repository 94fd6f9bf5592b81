#pragma once
// A small window that shows the app's running Live Activities as the system draws them:
// for each activity its lock-screen card and its island presentations, replaced whenever
// new pictures arrive and removed when the activity leaves the screen. It appears once,
// with the first activity, without taking the focus from the app's page; later pictures
// only change what it shows (closed, it stays closed). Main thread; needs a display.
#include <map>
#include <memory>
#include <string>

#include "Platform/ActivityKit/System/WidgetExtensionProcess.h"

typedef struct _GtkWidget GtkWidget;  // NOLINT(modernize-use-using): GTK's own declaration

namespace mox {

class LiveActivityWindow {
 public:
  LiveActivityWindow();
  ~LiveActivityWindow();
  LiveActivityWindow(const LiveActivityWindow&) = delete;
  LiveActivityWindow& operator=(const LiveActivityWindow&) = delete;

  void show(const ActivityPictures& pictures);

 private:
  GtkWidget* window_ = nullptr;
  GtkWidget* list_ = nullptr;
  GtkWidget* placeholder_ = nullptr;
  std::map<std::string, GtkWidget*> rows_;  // activity id → its row in list_
  bool shown_ = false;
};

}  // namespace mox
