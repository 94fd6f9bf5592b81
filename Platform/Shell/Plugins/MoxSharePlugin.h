#pragma once
// The shell's share sheet: "MoxShare".
//
//   share({title?, text?, url?})  opens the app's share window: the url's QR code, copy to
//       the clipboard, send by e-mail. Resolves with {activityType: "copy" | "qr" | "email"},
//       or rejects with "Share canceled." when the window is closed without a choice.
//   canShare()  -> {value: boolean}: false without a display.
//
// One share window per app window at a time: a second share() meanwhile is refused.
// Threads: options are read on the calling thread; the presenter is used on the main
// queue, and the answers come from there.
#include <memory>

#include "Platform/Shell/Plugin.h"
#include "Platform/Shell/Plugins/Presenters.h"

namespace mox {

class MoxSharePlugin final : public Plugin {
 public:
  // `presenter` may be null (no display). Destroy on the main thread.
  explicit MoxSharePlugin(std::unique_ptr<SharePresenter> presenter);
  ~MoxSharePlugin() override;

  const std::string& identifier() const override { return identifier_; }
  const std::string& jsName() const override { return jsName_; }
  const std::vector<PluginMethod>& pluginMethods() const override { return pluginMethods_; }

  void share(std::shared_ptr<PluginCall> call);
  void canShare(std::shared_ptr<PluginCall> call);

 private:
  const std::string identifier_ = "MoxSharePlugin";
  const std::string jsName_ = "MoxShare";
  const std::vector<PluginMethod> pluginMethods_;
  std::unique_ptr<SharePresenter> presenter_;  // main thread
};

}  // namespace mox
