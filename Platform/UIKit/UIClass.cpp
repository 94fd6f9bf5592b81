/*
 * Keeps a process-wide map from short class names to factories, guarded by a mutex. UIClass::of
 * and NSStringFromClass lead to add(), which files the factory, and named() looks it up again. A
 * name is therefore found only after its class has been mentioned in one of those ways.
 */
#include "Platform/UIKit/UIClass.h"

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace mox {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, UIClass::Factory, std::less<>> classes;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// "mox::(anonymous namespace)::SceneDelegate" -> "SceneDelegate".
std::string shortName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates with malloc, hence the free deleter. If it fails, the raw type name
  // is used.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  std::string full = status == 0 && demangled ? demangled.get() : type.name();
  const auto separator = full.rfind("::");
  return separator == std::string::npos ? full : full.substr(separator + 2);
}

}  // namespace

UIClass UIClass::add(const std::type_info& type, Factory factory) {
  std::string name = shortName(type);
  auto& instance = registry();
  std::lock_guard lock(instance.mutex);
  // The latest registration of a name wins: test programs may define the same small
  // delegate class name in several files.
  instance.classes[name] = factory;
  return UIClass(String(name), std::move(factory));
}

std::optional<UIClass> UIClass::named(const String& name) {
  auto& instance = registry();
  std::lock_guard lock(instance.mutex);
  auto found = instance.classes.find(name.utf8());
  if (found == instance.classes.end()) {
    return std::nullopt;
  }
  return UIClass(name, found->second);
}

}  // namespace mox
