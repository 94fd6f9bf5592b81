#pragma once
// The system's half of the widget extension: it runs the extension program as a child
// process, hands it every activity that must be drawn, and keeps the latest pictures of
// each activity on screen in a folder of the user's runtime directory:
//   <pictureRoot>/<activity id>/{lockScreen,expanded,compact,minimal}.png
// The folder of an activity goes when the activity leaves the screen.
//
// Threads: main thread only (the widget host is called there; answers arrive on the
// GLib main context).
//
// One request is in flight at a time, and only the newest content of each activity
// waits behind it: a slow or stuck extension delays pictures but never blocks the app
// or queues without bound. An extension that dies is started again for the next request.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ActivityKit/ActivityWidgetHost.h"

namespace mox {

struct ActivityPictures {
  std::string id;
  bool isStale = false;
  // Presentation name ("lockScreen", "expanded", "compact", "minimal") → PNG path.
  std::map<std::string, std::string> paths;
};

class WidgetExtensionProcess final : public ActivityWidgetHost,
                                     public std::enable_shared_from_this<WidgetExtensionProcess> {
 public:
  struct Options {
    std::string program;      // the extension program
    std::string pictureRoot;  // folder that receives one sub-folder per activity
  };
  // Told when an activity's pictures changed (paths filled) or it was removed (empty).
  using Observer = std::function<void(const ActivityPictures&)>;

  explicit WidgetExtensionProcess(Options options);
  ~WidgetExtensionProcess() override;

  // $MOX_GLIMMER, else "Glimmer" beside this program (or in ../Glimmer/ in a build tree).
  static std::string defaultProgram();
  // $XDG_RUNTIME_DIR/mox/activities, else a per-user folder in the temporary directory.
  static std::string defaultPictureRoot();

  void addObserver(Observer observer);
  const std::string& pictureRoot() const { return options_.pictureRoot; }

  void activityNeedsDrawing(const std::string& id, const std::string& attributesJSON,
                            const std::string& contentStateJSON, bool isStale) override;
  void activityRemoved(const std::string& id) override;

  struct Child;  // the running extension process

 private:
  struct Request {
    std::string id;
    std::string line;
    bool isStale = false;
  };

  void sendNext();
  void didAnswer(std::optional<std::string> line);
  void notify(const ActivityPictures& pictures);
  std::string folderOf(const std::string& id) const;

  Options options_;
  std::unique_ptr<Child> child_;
  std::deque<std::string> waiting_;        // activity ids, oldest first
  std::map<std::string, Request> newest_;  // the newest request of each waiting id
  std::optional<Request> inFlight_;
  std::vector<Observer> observers_;
  std::vector<std::string> removedWhileInFlight_;
};

}  // namespace mox
