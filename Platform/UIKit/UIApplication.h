#pragma once
// The application object, its delegate and the process entry.
//
//   int main(int argc, char* argv[]) {
//     return UIApplicationMain(argc, argv, std::nullopt, NSStringFromClass<AppDelegate>());
//   }
//
// UIApplicationMain runs the application on GTK 4 and does not return while it runs:
//  - each activation of the application (starting it, or starting it again while it
//    runs) connects a new window scene;
//  - URLs given on the command line or handed over by the desktop's URL handler connect
//    a window scene with the URLs in its connection options when no scene is connected,
//    and otherwise go to the open-URL-contexts callback of the scene used last;
//  - the application action "continue-user-activity", parameter (activity type, web page
//    URL or ""), continues a user activity the same way, e.g.
//      gapplication action app.mox.Mox continue-user-activity "('NSUserActivityTypeBrowsingWeb',
//      'https://…')"
// The application state is active while one of the app's windows has focus, inactive
// while a window is shown without focus, background when none is shown.
// Delegate callbacks run on the main thread, which runs the main dispatch queue.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/String.h"
#include "Platform/UIKit/UIClass.h"
#include "Platform/UIKit/UIScene.h"

namespace mox {

enum class UIApplicationState { active, inactive, background };

class UIApplication;
class UIApplicationRuntime;

// What the application was launched with. The desktop hands URLs to scenes, so this
// stays empty on this platform; it exists for the delegate's signature.
struct UIApplicationLaunchOptions {
  std::map<std::string, String> values;
};

class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;
  virtual bool didFinishLaunching(
      UIApplication& /*application*/,
      const std::optional<UIApplicationLaunchOptions>& /*launchOptions*/) {
    return true;
  }
  virtual void willResignActive(UIApplication& /*application*/) {}
  virtual void didEnterBackground(UIApplication& /*application*/) {}
  virtual void willEnterForeground(UIApplication& /*application*/) {}
  virtual void didBecomeActive(UIApplication& /*application*/) {}
  virtual void willTerminate(UIApplication& /*application*/) {}
  // The configuration of a connecting scene session. The default names no delegate class.
  virtual UISceneConfiguration configurationForConnecting(
      UIApplication& /*application*/, const UISceneSession& session,
      const UISceneConnectionOptions& /*options*/) {
    return UISceneConfiguration(std::nullopt, session.role());
  }
};

class UIApplication {
 public:
  static UIApplication& shared();

  // Any thread.
  UIApplicationState applicationState() const { return state_.load(); }
  // For back ends and tests.
  void setApplicationState(UIApplicationState state) { state_.store(state); }

  // Main thread. Absent before launch and after termination.
  UIApplicationDelegate* delegate() const;
  std::vector<std::shared_ptr<UIScene>> connectedScenes() const;
  // The command-line arguments that UIApplicationMain did not interpret itself
  // (options such as --server-url=… are kept here for the frameworks that read them).
  const std::vector<std::string>& arguments() const { return arguments_; }
  // False when no window is ever shown (the headless back end).
  bool hasDisplay() const;
  // Brings the app forward for the person (UIApplicationRuntime::activate); nothing
  // before launch or after termination.
  void activate();

  // For the running back end.
  void attach(UIApplicationRuntime* runtime, std::vector<std::string> arguments);
  void detach(UIApplicationRuntime* runtime);

 private:
  UIApplication() = default;
  std::atomic<UIApplicationState> state_{UIApplicationState::inactive};
  UIApplicationRuntime* runtime_ = nullptr;
  std::vector<std::string> arguments_;
};

// Runs the application; returns only when it has ended (the exit status). With a
// principal class name other than "UIApplication", or a delegate class name that names no
// registered class, it reports the error on standard error and returns 1.
int UIApplicationMain(int argc, char* argv[], const std::optional<String>& principalClassName,
                      const std::optional<String>& delegateClassName);

}  // namespace mox
