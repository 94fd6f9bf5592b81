#pragma once
// Class objects by name: what stands in for the runtime's classes, so that
// UIApplicationMain can create the delegate named by a string and a scene configuration
// can name its delegate class.
//
//   UIApplicationMain(argc, argv, std::nullopt, NSStringFromClass<AppDelegate>());
//   configuration.delegateClass = UIClass::of<SceneDelegate>();
//
// A class is registered under its own name (namespaces left out) the first time it is
// named through UIClass::of or NSStringFromClass. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "Platform/Foundation/String.h"
#include "Platform/UIKit/UIResponder.h"

namespace mox {

class UIClass {
 public:
  using Factory = std::function<std::shared_ptr<UIResponder>()>;

  template <class T>
  static UIClass of() {
    static_assert(std::is_base_of_v<UIResponder, T>, "a UIKit class derives from UIResponder");
    return add(typeid(T),
               [] { return std::static_pointer_cast<UIResponder>(std::make_shared<T>()); });
  }
  // The registered class of that name, or nothing.
  static std::optional<UIClass> named(const String& name);

  const String& name() const { return name_; }
  // A new instance.
  std::shared_ptr<UIResponder> instantiate() const { return factory_(); }

 private:
  UIClass(String name, Factory factory) : name_(std::move(name)), factory_(std::move(factory)) {}
  static UIClass add(const std::type_info& type, Factory factory);

  String name_;
  Factory factory_;
};

template <class T>
String NSStringFromClass() {
  return UIClass::of<T>().name();
}

}  // namespace mox
