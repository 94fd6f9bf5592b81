#pragma once
// The system's half of the widget extension: it runs the extension program as a child
// process, hands it every activity that must be drawn, and keeps the latest pictures of
// each activity on screen in a private folder (PrivateFolder.h):
//   <pictureRoot>/<activity id>/<drawing>/{lockScreen,expanded,compact,minimal}.png
// Each drawing gets a folder of its own, and the four pictures of an activity change
// together or not at all: a drawing counts only once all four are in place, and then the
// previous drawing's folder goes. So a path names one picture for good, and a new path
// says the picture changed (the desktop's media controls reload on a new URL). The folder
// of an activity goes when the activity leaves the screen; what the root held from an
// earlier run goes at construction.
//
// Threads: main thread only (the widget host is called there; answers arrive on the
// GLib main context). Nothing here waits for the extension: requests are written
// without blocking, answers are read as they come.
//
// One request is in flight at a time, and only the newest content of each activity
// waits behind it, so a slow extension delays pictures but never blocks the app or
// queues without bound. The extension is not trusted to behave; each of these is a fault:
//  - a request not taken (written) and answered within the request timeout;
//  - an answer line longer than kMaximumAnswerBytes;
//  - a line nobody asked for (one request, one answer line);
//  - an extension that ends (or closes its ends of the pipes) while a request is in flight.
// At a fault the extension is killed, started again after a backoff that doubles, and the
// request in flight is sent once more. After maximumFailures faults in a row the extension
// is given up: every activity is reported with the reason (and stays listed), and after a
// pause (doubling from firstRetry up to longestRetry) it is tried again with the newest
// content of every activity, so a kiosk left running gets its pictures back by itself.
//
// Pictures count only at the paths the host expects, regular files in the drawing's own
// folder; an answer naming any other file is ignored. An activity folder that is found to
// be something else (a link put there) is removed and made again.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ActivityKit/ActivityWidgetHost.h"
#include "Platform/ActivityKit/System/PrivateFolder.h"
#include "Platform/ActivityKit/System/SpokenPresentations.h"

namespace mox {

struct ActivityPictures {
  std::string id;
  bool isStale = false;
  // Presentation name ("lockScreen", "expanded", "compact", "minimal") → PNG path.
  std::map<std::string, std::string> paths;
  // Why the activity is not drawn, when it cannot be; it stays on screen all the same.
  std::string problem;
  // What the pictures say to a screen reader, as the extension described them beside the
  // pictures (empty where it did not).
  SpokenPresentations spoken;

  // The activity left the screen.
  bool removed() const { return paths.empty() && problem.empty(); }
};

class WidgetExtensionProcess final : public ActivityWidgetHost,
                                     public std::enable_shared_from_this<WidgetExtensionProcess> {
 public:
  static constexpr size_t kMaximumAnswerBytes = 1 << 20;
  // Longer requests are not sent (the extension refuses lines over 1 MiB; ours are far
  // smaller): this bounds what waits to be written.
  static constexpr size_t kMaximumRequestBytes = 256 << 10;

  struct Options {
    std::string program;         // the extension program
    std::string pictureRoot;     // folder that receives one sub-folder per activity
    double requestTimeout = 5;   // seconds; first drawings start the font machinery
    int maximumFailures = 3;     // in a row, before the extension is given up
    double firstBackoff = 0.25;  // seconds before the first restart; doubles each time
    double firstRetry = 30;      // seconds after giving up before trying again; doubles
    double longestRetry = 300;   // the longest pause between tries
  };
  // Told when an activity's pictures changed (paths filled), when it cannot be drawn
  // (problem set) or when it was removed (removed()).
  using Observer = std::function<void(const ActivityPictures&)>;

  explicit WidgetExtensionProcess(Options options);
  ~WidgetExtensionProcess() override;
  WidgetExtensionProcess(const WidgetExtensionProcess&) = delete;
  WidgetExtensionProcess& operator=(const WidgetExtensionProcess&) = delete;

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
  struct Content {
    std::string attributesJSON;
    std::string stateJSON;
    bool isStale = false;
  };
  struct Request {
    std::string id;
    Content content;
    bool resent = false;
    std::string drawing;  // the folder this drawing writes, once sent
  };

  void enqueue(const std::string& id);
  void sendNext();
  // The request's line with its drawing folder made, or why it cannot be drawn.
  std::optional<std::string> prepare(Request& request);
  std::optional<PrivateFolder> activityFolder(const std::string& id) const;
  bool startChild();
  void writeMore();
  void readMore();
  void didRead(uint64_t child, std::optional<std::string> chunk, const std::string& error);
  void didTimeOut(uint64_t child);
  void didAnswer(const std::string& line);
  void failed(const std::string& why, bool fault = true);
  void giveUp(const std::string& why);
  void retry();
  void discardDrawing(const Request& request) const;
  std::optional<ActivityPictures> picturesIn(const Request& request, const std::string& line);
  void notify(const ActivityPictures& pictures);
  std::string folderOf(const std::string& id) const;
  void after(double seconds, std::function<void(WidgetExtensionProcess&)> then);

  Options options_;
  std::optional<PrivateFolder> pictures_;
  std::unique_ptr<Child> child_;
  uint64_t children_ = 0;            // children started, to tell late reports of old ones apart
  uint64_t drawings_ = 0;            // drawings sent, to name their folders
  std::string pending_;              // answer bytes read so far
  std::deque<std::string> waiting_;  // activity ids, oldest first
  std::map<std::string, Request> newest_;  // the newest request of each waiting id
  std::optional<Request> inFlight_;
  std::vector<Observer> observers_;
  std::vector<std::string> removedWhileInFlight_;
  std::map<std::string, Content> onScreen_;          // the newest content of every activity shown
  std::map<std::string, std::string> shownDrawing_;  // activity id → folder of its pictures
  int failuresInARow_ = 0;
  bool restartPending_ = false;
  std::string givenUp_;   // why, once the extension is given up (until the next try)
  double nextRetry_ = 0;  // seconds; 0 until the first time it is given up
};

}  // namespace mox
