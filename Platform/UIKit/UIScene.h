#pragma once
// Scenes, their sessions and configurations, and what a scene is asked to handle:
// URLs to open and user activities to continue. All on the main thread.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Foundation/String.h"
#include "Platform/UIKit/UIClass.h"
#include "Platform/UIKit/UIResponder.h"

namespace mox {

class UIScene;
class UIWindow;
class UIWindowScene;
class UISceneBackend;

// The role of a session, an open set of names.
struct UISceneSessionRole {
  String rawValue;

  static UISceneSessionRole windowApplication() { return {"UIWindowSceneSessionRoleApplication"}; }
  static UISceneSessionRole windowExternalDisplayNonInteractive() {
    return {"UIWindowSceneSessionRoleExternalDisplayNonInteractive"};
  }
  bool operator==(const UISceneSessionRole& other) const {
    return rawValue.identical(other.rawValue);
  }
};

class UISceneConfiguration {
 public:
  UISceneConfiguration(std::optional<String> name, UISceneSessionRole sessionRole)
      : name_(std::move(name)), role_(std::move(sessionRole)) {}

  const std::optional<String>& name() const { return name_; }
  const UISceneSessionRole& role() const { return role_; }
  // The class of the scene's delegate; without one the scene has no delegate.
  std::optional<UIClass> delegateClass;

 private:
  std::optional<String> name_;
  UISceneSessionRole role_;
};

class UISceneSession {
 public:
  UISceneSession(String persistentIdentifier, UISceneSessionRole role)
      : persistentIdentifier_(std::move(persistentIdentifier)), role_(std::move(role)) {}

  const String& persistentIdentifier() const { return persistentIdentifier_; }
  const UISceneSessionRole& role() const { return role_; }
  // Set by UIKit once the application delegate has chosen it.
  const std::optional<UISceneConfiguration>& configuration() const { return configuration_; }
  void setConfiguration(UISceneConfiguration configuration) {
    configuration_ = std::move(configuration);
  }

 private:
  String persistentIdentifier_;
  UISceneSessionRole role_;
  std::optional<UISceneConfiguration> configuration_;
};

struct UISceneOpenURLOptions {
  std::optional<String> sourceApplication;
  auto operator<=>(const UISceneOpenURLOptions& other) const {
    return sourceApplication.has_value() <=> other.sourceApplication.has_value();
  }
  bool operator==(const UISceneOpenURLOptions&) const = default;
};

// One URL the scene is asked to open, as the desktop handed it over.
struct UIOpenURLContext {
  String url;
  UISceneOpenURLOptions options;

  bool operator<(const UIOpenURLContext& other) const { return url.utf8() < other.url.utf8(); }
  bool operator==(const UIOpenURLContext& other) const { return url.identical(other.url); }
};

using UIOpenURLContexts = std::set<UIOpenURLContext>;

// An activity to continue in the app, such as a web page handed over from elsewhere.
struct NSUserActivity {
  String activityType;
  std::optional<String> webpageURL;
  std::map<std::string, String> userInfo;

  static constexpr const char* browsingWeb = "NSUserActivityTypeBrowsingWeb";

  bool operator<(const NSUserActivity& other) const {
    return std::tie(activityType.utf8(), webpageURL ? webpageURL->utf8() : kNone) <
           std::tie(other.activityType.utf8(), other.webpageURL ? other.webpageURL->utf8() : kNone);
  }
  bool operator==(const NSUserActivity& other) const {
    return !(*this < other) && !(other < *this);
  }

 private:
  static inline const std::string kNone;
};

struct UISceneConnectionOptions {
  UIOpenURLContexts urlContexts;
  std::set<NSUserActivity> userActivities;
  std::optional<String> sourceApplication;
};

class UISceneDelegate {
 public:
  virtual ~UISceneDelegate() = default;
  virtual void willConnectTo(UIScene& /*scene*/, UISceneSession& /*session*/,
                             const UISceneConnectionOptions& /*connectionOptions*/) {}
  virtual void sceneDidDisconnect(UIScene& /*scene*/) {}
  virtual void openURLContexts(UIScene& /*scene*/, const UIOpenURLContexts& /*urlContexts*/) {}
  virtual void continueUserActivity(UIScene& /*scene*/, const NSUserActivity& /*userActivity*/) {}
};

class UIWindowSceneDelegate : public UISceneDelegate {};

enum class UISceneActivationState { unattached, foregroundActive, foregroundInactive, background };

class UIScene : public std::enable_shared_from_this<UIScene> {
 public:
  explicit UIScene(std::shared_ptr<UISceneSession> session);
  virtual ~UIScene();
  UIScene(const UIScene&) = delete;
  UIScene& operator=(const UIScene&) = delete;

  UISceneSession& session() const { return *session_; }
  // The delegate UIKit created from the session's configuration; the scene owns it.
  UISceneDelegate* delegate() const { return delegate_.get(); }
  void setDelegate(std::shared_ptr<UISceneDelegate> delegate) { delegate_ = std::move(delegate); }
  UISceneActivationState activationState() const { return activationState_; }
  void setActivationState(UISceneActivationState state) { activationState_ = state; }

 private:
  std::shared_ptr<UISceneSession> session_;
  std::shared_ptr<UISceneDelegate> delegate_;
  UISceneActivationState activationState_ = UISceneActivationState::unattached;
};

class UIWindowScene final : public UIScene {
 public:
  UIWindowScene(std::shared_ptr<UISceneSession> session, std::unique_ptr<UISceneBackend> backend);
  ~UIWindowScene() override;

  // The windows shown in this scene that are still alive.
  std::vector<std::shared_ptr<UIWindow>> windows() const;
  UISceneBackend& backend() const { return *backend_; }

  // For UIWindow.
  void addWindow(const std::shared_ptr<UIWindow>& window);

 private:
  std::unique_ptr<UISceneBackend> backend_;
  std::vector<std::weak_ptr<UIWindow>> windows_;
};

}  // namespace mox
