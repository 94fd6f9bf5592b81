/*
 * Answers whether notifications may be shown, and saves that answer, through one boolean in a
 * small JSON file. Nothing is cached: a question reads and parses the file again, and whatever
 * yields no boolean falls back to kDefaultEnabled. Saving writes a new object with just this key,
 * so reading and writing share only the path and kKey.
 */
#include "Platform/UserNotifications/NotificationPermission.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdio>

#include "Platform/Foundation/Localization.h"
#include "Platform/UserNotifications/System/PrivateFile.h"

namespace mox {

namespace {
constexpr const char* kKey = "notificationsEnabled";
}

NotificationPermission::NotificationPermission(std::optional<std::filesystem::path> file)
    : file_(std::move(file)) {}

std::optional<std::filesystem::path> NotificationPermission::defaultFile() {
  return xdgFile("CONFIG", ".config", "notifications.json");
}

bool NotificationPermission::isGranted() const {
  if (!file_) {
    return kDefaultEnabled;
  }
  // Stays empty when the file is missing, which is how the report below tells a fresh setup from a
  // damaged file.
  std::string problem;
  const auto text = readPrivateFile(*file_, problem);
  if (text) {
    boost::system::error_code error;
    const auto json = boost::json::parse(*text, error);
    const auto* object = error ? nullptr : json.if_object();
    const auto* value = object != nullptr ? object->if_contains(kKey) : nullptr;
    if (value != nullptr && value->is_bool()) {
      return value->get_bool();
    }
    // Reached for broken JSON, a root that is no object, a missing key and a value such as 1 or
    // "true".
    problem = std::string("no boolean \"") + kKey + "\"";
  }
  if (!problem.empty()) {
    // "on" and "off" as the switch command words them.
    std::fprintf(stderr, "mox: %s\n",
                 tr("settings file {file} is damaged: {problem}; notifications stay {state}",
                    {{"file", file_->string()},
                     {"problem", problem},
                     {"state", kDefaultEnabled ? "on" : "off"}})
                     .c_str());
  }
  return kDefaultEnabled;
}

bool NotificationPermission::setGranted(bool granted) const {
  if (!file_) {
    return true;
  }
  boost::json::object object;
  object[kKey] = granted;
  std::string error;
  if (!writePrivateFile(*file_, boost::json::serialize(object) + "\n", error)) {
    std::fprintf(
        stderr, "mox: %s\n",
        tr("cannot save the notifications setting: {problem}", {{"problem", error}}).c_str());
    return false;
  }
  return true;
}

}  // namespace mox
