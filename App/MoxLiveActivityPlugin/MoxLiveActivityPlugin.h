#pragma once
// The web application's Now Playing control: "MoxLiveActivity" with status, update and
// clear. It keeps nothing of its own; the system's list of running activities is the
// whole state, read afresh by every update and clear.
//
// Threads: the bridge may call any method on any thread. status, the refusals of update
// and the version check of clear answer on the calling thread; the activity work of
// update and clear runs as one task on the main queue per call and answers from there.
//
// Order: the tasks take turns through one queue per plug-in, in the order of the calls,
// and each finishes its work before the next starts. So a clear that has answered left
// nothing of ours running, and after a burst of updates the last one's room is the one
// activity left, showing the last content. Nothing else is shared between the tasks.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "App/MoxRoomActivityAttributes.h"
#include "Platform/Dispatch/MainTask.h"
#include "Platform/Dispatch/MainTaskQueue.h"
#include "Platform/Shell/Plugin.h"

namespace mox {

class MoxLiveActivityPlugin final : public Plugin {
 public:
  MoxLiveActivityPlugin();
  MoxLiveActivityPlugin(std::weak_ptr<PluginBridge> bridge, std::string pluginId,
                        std::string pluginName);

  const std::string& identifier() const override { return identifier_; }
  const std::string& jsName() const override { return jsName_; }
  const std::vector<PluginMethod>& pluginMethods() const override { return pluginMethods_; }

  // Resolves with {"status": "unsupported" | "available" | "blocked"}.
  void status(std::shared_ptr<PluginCall> call);
  // Starts or refreshes the Now Playing activity of the call's room and ends every other.
  void update(std::shared_ptr<PluginCall> call);
  // Ends every Now Playing activity.
  void clear(std::shared_ptr<PluginCall> call);

 private:
  static std::vector<PluginMethod> methodTable();
  static String currentStatus();
  // The string option `key`, cut to `limit` Unicode scalars, control and format characters
  // made spaces, trimmed; empty when absent.
  static String text(const PluginCall& call, std::string_view key, size_t limit);

  static MainTask showNowPlaying(std::shared_ptr<MainTaskQueue> tasks,
                                 MoxRoomActivityAttributes::ContentState state, String room,
                                 std::shared_ptr<PluginCall> call);
  static MainTask endAll(std::shared_ptr<MainTaskQueue> tasks, std::shared_ptr<PluginCall> call);

  const std::string identifier_;
  const std::string jsName_;
  const std::vector<PluginMethod> pluginMethods_;
  const std::shared_ptr<MainTaskQueue> tasks_ = std::make_shared<MainTaskQueue>();
};

}  // namespace mox
