#pragma once
// A small window that shows the app's running Live Activities as the system draws them:
// for each activity its lock-screen card and its island presentations, replaced whenever
// new pictures arrive and removed when the activity leaves the screen. It appears once,
// with the first activity, without taking the focus from the app's page; later pictures
// only change what it shows (closed, it stays closed). Main thread; needs a display.
//
// For a screen reader each picture is named by its presentation and described by what it
// shows (the texts and accessibility labels the extension gave), and each activity has a
// status line of its song, room and status that changes, and is announced, only when one
// of those does: not at every step of the progress.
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
  // One activity's widgets, changed in place so that a reader keeps its place.
  struct Row {
    GtkWidget* box = nullptr;
    GtkWidget* heading = nullptr;
    GtkWidget* status = nullptr;                 // the headline, as text
    GtkWidget* problem = nullptr;                // why it is not drawn
    std::map<std::string, GtkWidget*> captions;  // presentation → its caption
    std::map<std::string, GtkWidget*> pictures;  // presentation → its picture
    std::string headline;                        // what the status line says
  };

  Row& rowFor(const std::string& id);
  void update(Row& row, const ActivityPictures& pictures);

  GtkWidget* window_ = nullptr;
  GtkWidget* list_ = nullptr;
  GtkWidget* placeholder_ = nullptr;
  std::map<std::string, Row> rows_;  // activity id → its row in list_
  bool shown_ = false;
};

}  // namespace mox
