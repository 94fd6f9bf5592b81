/*
 * Turns one configuration file into a map of checked settings, or into a single error message with
 * the map left empty. The file is read whole, stripped of a byte-order mark and parsed by GLib;
 * then the groups are checked before the keys and values, and the first problem ends the reading.
 * The table behind launchOptions() decides which keys exist and which values pass. The helpers
 * before the reader free GLib's memory and word the message for an unknown key.
 */
#include "Platform/Configuration/ConfigFile.h"

#include <glib.h>

#include <memory>
#include <string_view>
#include <vector>

#include "Platform/Configuration/LaunchOptions.h"
#include "Platform/Foundation/Localization.h"

namespace mox {

namespace {

// GLib's memory goes back through GLib's own functions, not delete; with these deleters each early
// return below frees what was read so far.
struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
// Frees the strings of the list as well as the list itself.
struct StrvDeleter {
  void operator()(gchar** list) const { g_strfreev(list); }
};
struct TextDeleter {
  void operator()(gchar* text) const { g_free(text); }
};

std::string knownKeys() {
  std::string keys;
  for (const auto& option : launchOptions()) {
    keys += (keys.empty() ? "" : ", ") + std::string(option.name);
  }
  return keys;
}

// "did you mean "kiosk"? " when `key` looks like a slip for a known one.
std::string suggestion(std::string_view key) {
  std::vector<std::string_view> names;
  for (const auto& option : launchOptions()) {
    names.push_back(option.name);
  }
  auto closest = closestName(key, names);
  // The text ends in a space and the empty case adds nothing, so the caller can put either
  // straight before "the known keys are".
  return closest ? tr("did you mean \"{key}\"? ", {{"key", *closest}}) : std::string();
}

}  // namespace

ConfigFileContents readConfigFile(const std::filesystem::path& file) {
  ConfigFileContents contents;
  const std::string name = file.string();
  GError* error = nullptr;
  gchar* raw = nullptr;
  gsize length = 0;
  if (g_file_get_contents(name.c_str(), &raw, &length, &error) == FALSE) {
    // A missing file is a normal case: values and error both stay empty, and the caller goes on as
    // if the file had set nothing.
    if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      g_error_free(error);
      return contents;
    }
    contents.error =
        tr("{file}: cannot be read: {reason}", {{"file", name}, {"reason", error->message}});
    g_error_free(error);
    return contents;
  }
  std::unique_ptr<gchar, TextDeleter> text(raw);
  // Editors on other systems start UTF-8 files with a byte-order mark, which GLib would
  // read as part of the first line.
  const std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // Only `data` moves past the mark; `text` keeps the address GLib allocated, the one that must be
  // freed.
  const gchar* data = text.get();
  if (std::string_view(data, length).starts_with(kByteOrderMark)) {
    data += kByteOrderMark.size();
    length -= kByteOrderMark.size();
  }
  std::unique_ptr<GKeyFile, KeyFileDeleter> keyFile(g_key_file_new());
  if (g_key_file_load_from_data(keyFile.get(), data, length, G_KEY_FILE_NONE, &error) == FALSE) {
    contents.error =
        tr("{file}: not a key file: {reason}", {{"file", name}, {"reason", error->message}});
    g_error_free(error);
    return contents;
  }

  std::unique_ptr<gchar*, StrvDeleter> groups(g_key_file_get_groups(keyFile.get(), nullptr));
  for (gchar** group = groups.get(); *group != nullptr; ++group) {
    if (std::string_view(*group) != kConfigGroup) {
      contents.error = tr("{file}: unknown group [{group}]; the settings go in the group [{ours}]",
                          {{"file", name}, {"group", *group}, {"ours", kConfigGroup}});
      return contents;
    }
  }
  // The list is null when the group is absent, as in an empty file; the loop then does not run and
  // the result is empty without an error.
  std::unique_ptr<gchar*, StrvDeleter> keys(
      g_key_file_get_keys(keyFile.get(), kConfigGroup, nullptr, nullptr));
  for (gchar** key = keys ? keys.get() : nullptr; key != nullptr && *key != nullptr; ++key) {
    const LaunchOption* option = findLaunchOption(*key);
    if (option == nullptr) {
      // Keys accepted earlier in the loop are dropped too, so an error never comes with half of
      // the settings.
      contents.values.clear();
      contents.error = tr(
          "{file}: unknown key \"{key}\"; {suggestion}the known keys are {keys}",
          {{"file", name}, {"key", *key}, {"suggestion", suggestion(*key)}, {"keys", knownKeys()}});
      return contents;
    }
    // GLib resolves escapes here and can fail on a malformed one. `error` is still null at this
    // point, as GLib requires, because each earlier failure returned.
    std::unique_ptr<gchar, TextDeleter> valueText(
        g_key_file_get_string(keyFile.get(), kConfigGroup, *key, &error));
    if (!valueText) {
      contents.values.clear();
      contents.error = tr("{file}: key \"{key}\": {reason}",
                          {{"file", name}, {"key", *key}, {"reason", error->message}});
      g_error_free(error);
      return contents;
    }
    auto value = checkLaunchValue(*option, valueText.get(), LaunchValueSource::kFile);
    if (!value) {
      contents.values.clear();
      contents.error = tr(R"({file}: key "{key}" has the value "{value}"; allowed: {allowed})",
                          {{"file", name},
                           {"key", *key},
                           {"value", valueText.get()},
                           {"allowed", allowedLaunchValues(*option, LaunchValueSource::kFile)}});
      return contents;
    }
    // The normal form that the check returned is stored, not the text of the file, so later code
    // can compare with "true" or "false" directly.
    contents.values[*key] = *value;
  }
  return contents;
}

}  // namespace mox
