#pragma once
// Where the system sends running activities to be drawn: the widget extension's host, and
// whatever else shows them (the desktop's media controls).
//
// The system calls these on the main thread, in the order the activities changed.
// Everything crosses as the record's keyed coding (JSON text); the host decodes it with
// its own copy of the record type.
#include <string>

namespace mox {

class ActivityWidgetHost {
 public:
  virtual ~ActivityWidgetHost() = default;

  // The activity `id` must be drawn (again): it was started, its content changed, it
  // turned stale, or it ended and keeps its last content on screen until removed.
  virtual void activityNeedsDrawing(const std::string& id, const std::string& attributesJSON,
                                    const std::string& contentStateJSON, bool isStale) = 0;
  // The activity `id` is gone from the screen; nothing more comes for it.
  virtual void activityRemoved(const std::string& id) = 0;
};

}  // namespace mox
