/*
 * Saves the pending notifications as one JSON document and reads them back. save() encodes the
 * whole list and replaces the file's content; load() reads and decodes it, and turns every failure
 * into an empty list with a message on standard error. Without a file, both do nothing and
 * succeed.
 */
#include "Platform/UserNotifications/NotificationStore.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdio>

#include "Platform/UserNotifications/System/PrivateFile.h"

namespace mox {

NotificationStore::NotificationStore(std::optional<std::filesystem::path> file)
    : file_(std::move(file)) {}

std::optional<std::filesystem::path> NotificationStore::defaultFile() {
  return xdgFile("STATE", ".local/state", "notifications.json");
}

// Entries keep the order of the list, and an empty list still gives a valid document with an empty
// array, which decodes to no notifications.
std::string NotificationStore::encode(const std::vector<LocalNotification>& pending) {
  boost::json::array list;
  for (const auto& notification : pending) {
    boost::json::object entry;
    entry["id"] = notification.id;
    entry["title"] = notification.title;
    entry["body"] = notification.body;
    // The time is written as a plain count of milliseconds since the epoch, so 1.5 s after it
    // becomes 1500.
    entry["at"] = notification.at.time_since_epoch().count();
    list.emplace_back(std::move(entry));
  }
  boost::json::object root;
  root["pending"] = std::move(list);
  return boost::json::serialize(root) + "\n";
}

// All or nothing: one malformed entry rejects the whole text, and `problem` is set only when the
// result is nullopt. Members it does not know are ignored, and neither order nor duplicate ids are
// checked.
std::optional<std::vector<LocalNotification>> NotificationStore::decode(const std::string& text,
                                                                        std::string& problem) {
  boost::system::error_code error;
  const boost::json::value json = boost::json::parse(text, error);
  const auto* root = error ? nullptr : json.if_object();
  const auto* list = root != nullptr ? root->if_contains("pending") : nullptr;
  if (list == nullptr || !list->is_array()) {
    problem = "not a notifications file";
    return std::nullopt;
  }
  std::vector<LocalNotification> pending;
  for (const auto& item : list->get_array()) {
    const auto* entry = item.if_object();
    const auto* id = entry != nullptr ? entry->if_contains("id") : nullptr;
    const auto* title = entry != nullptr ? entry->if_contains("title") : nullptr;
    const auto* body = entry != nullptr ? entry->if_contains("body") : nullptr;
    const auto* at = entry != nullptr ? entry->if_contains("at") : nullptr;
    // The time must be an integer that fits 64 signed bits: 1500 passes, while 1500.0 or 1.5e3 is
    // parsed as a double and rejects the file. Empty strings pass, for the title too.
    if (id == nullptr || !id->is_string() || title == nullptr || !title->is_string() ||
        body == nullptr || !body->is_string() || at == nullptr || !at->is_int64()) {
      problem = "a notification without id, title, body or time";
      return std::nullopt;
    }
    pending.push_back(LocalNotification{std::string(id->get_string()),
                                        std::string(title->get_string()),
                                        std::string(body->get_string()),
                                        NotificationTime(std::chrono::milliseconds(at->get_int64()))});
  }
  return pending;
}

std::vector<LocalNotification> NotificationStore::load() const {
  if (!file_) {
    return {};
  }
  std::string problem;
  auto text = readPrivateFile(*file_, problem);
  if (text) {
    // When decoding fails, `problem` holds the reason and control falls through to the report
    // below.
    if (auto pending = decode(*text, problem)) {
      return *pending;
    }
  }
  // No text and no problem means there is simply nothing to load, so no message is printed.
  if (!problem.empty()) {
    std::fprintf(stderr, "mox: notifications file %s is unusable (%s); no notification is pending\n",
                 file_->c_str(), problem.c_str());
  }
  return {};
}

bool NotificationStore::save(const std::vector<LocalNotification>& pending) const {
  if (!file_) {
    return true;
  }
  std::string error;
  if (!writePrivateFile(*file_, encode(pending), error)) {
    std::fprintf(stderr, "mox: cannot save the pending notifications: %s\n", error.c_str());
    return false;
  }
  return true;
}

}  // namespace mox
