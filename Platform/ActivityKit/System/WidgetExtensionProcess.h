#pragma once
// The system's half of the widget extension: it runs the extension program as a child
// process, hands it every activity that must be drawn, and keeps the latest pictures of
// each activity on screen in a private folder (PrivateFolder.h):
//   <pictureRoot>/<activity id>/{lockScreen,expanded,compact,minimal}.png
// The folder of an activity goes when the activity leaves the screen; what the root held
// from an earlier run goes at construction.
//
// Threads: main thread only (the widget host is called there; answers arrive on the
// GLib main context).
//
// One request is in flight at a time, and only the newest content of each activity
// waits behind it, so a slow extension delays pictures but never blocks the app or
// queues without bound. The extension is not trusted to behave:
//  - an answer line longer than kMaximumAnswerBytes, no answer within the request
//    timeout, or an extension that ends, counts as a failure: the extension is killed,
//    started again after a backoff, and the request in flight is sent once more;
//  - after maximumFailures failures in a row the extension is given up: the reason is
//    printed, and every activity is reported with it (and stays listed) until the app
//    starts again;
//  - pictures count only at the path the host expects, a regular file in the activity's
//    own folder; an answer naming any other file is ignored.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/ActivityKit/ActivityWidgetHost.h"
#include "Platform/ActivityKit/System/PrivateFolder.h"

namespace mox {

struct ActivityPictures {
  std::string id;
  bool isStale = false;
  // Presentation name ("lockScreen", "expanded", "compact", "minimal") → PNG path.
  std::map<std::string, std::string> paths;
  // Why the activity is not drawn, when it cannot be; it stays on screen all the same.
  std::string problem;

  // The activity left the screen.
  bool removed() const { return paths.empty() && problem.empty(); }
};

class WidgetExtensionProcess final : public ActivityWidgetHost,
                                     public std::enable_shared_from_this<WidgetExtensionProcess> {
 public:
  static constexpr size_t kMaximumAnswerBytes = 1 << 20;
  // Longer requests are not sent: they must fit the pipe, so that writing one never
  // waits for an extension that does not read.
  static constexpr size_t kMaximumRequestBytes = 60 << 10;

  struct Options {
    std::string program;      // the extension program
    std::string pictureRoot;  // folder that receives one sub-folder per activity
    double requestTimeout = 5;  // seconds; first drawings start the font machinery
    int maximumFailures = 3;    // in a row, before the extension is given up
    double firstBackoff = 0.25;  // seconds before the first restart; doubles each time
  };
  // Told when an activity's pictures changed (paths filled), when it cannot be drawn
  // (problem set) or when it was removed (removed()).
  using Observer = std::function<void(const ActivityPictures&)>;

  explicit WidgetExtensionProcess(Options options);
  ~WidgetExtensionProcess() override;

  // $MOX_GLIMMER, else "Glimmer" beside this program, in ../libexec/mox/ (installed) or in
  // ../Glimmer/ (a build tree).
  static std::string defaultProgram();
  // "activities" in the user's private runtime folder (PrivateFolder::forRuntimeFiles),
  // made when missing; empty when no private folder can be had.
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
    bool resent = false;
  };

  void sendNext();
  bool startChild();
  void readMore();
  void didRead(uint64_t child, std::optional<std::string> chunk, const std::string& error);
  void didTimeOut(uint64_t child);
  void didAnswer(const std::string& line);
  void failed(const std::string& why);
  void giveUp(const std::string& why);
  std::optional<ActivityPictures> picturesIn(const Request& request, const std::string& line);
  void notify(const ActivityPictures& pictures);
  std::string folderOf(const std::string& id) const;

  Options options_;
  std::optional<PrivateFolder> pictures_;
  std::unique_ptr<Child> child_;
  uint64_t children_ = 0;      // children started, to tell late reports of old ones apart
  std::string pending_;        // answer bytes read so far
  std::deque<std::string> waiting_;        // activity ids, oldest first
  std::map<std::string, Request> newest_;  // the newest request of each waiting id
  std::optional<Request> inFlight_;
  std::vector<Observer> observers_;
  std::vector<std::string> removedWhileInFlight_;
  std::set<std::string> onScreen_;  // activities drawn or asked for, not removed
  int failuresInARow_ = 0;
  bool restartPending_ = false;
  std::string givenUp_;  // why, once the extension is given up
};

}  // namespace mox
