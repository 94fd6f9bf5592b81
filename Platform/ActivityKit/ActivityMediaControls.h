#pragma once
// What the desktop's media controls ask of a running activity: play, pause, play-pause or
// stop. The system hands each request, as it is, to whoever listens (the shell passes it to
// the page); nothing changes by itself, because only the app knows what a room's "pause"
// means. Main thread: requests are sent and heard there.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace mox {

struct ActivityMediaControl {
  std::string action;      // "play", "pause", "playPause" or "stop"
  std::string activityId;  // the activity the desktop shows
  std::string room;        // its room, as its attributes name it
};

class ActivityMediaControls {
 public:
  using Listener = std::function<void(const ActivityMediaControl&)>;

  // The process's one channel (a platform singleton).
  static ActivityMediaControls& shared();

  // Returns a token for removeListener().
  uint64_t addListener(Listener listener);
  void removeListener(uint64_t token);
  void send(const ActivityMediaControl& control) const;

 private:
  std::map<uint64_t, Listener> listeners_;
  uint64_t nextToken_ = 1;
};

}  // namespace mox
