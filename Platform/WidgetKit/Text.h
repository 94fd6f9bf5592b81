#pragma once
// Text content: either verbatim (shown exactly as given) or a localizable key with
// arguments, looked up in a strings table when it is shown.
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Foundation/String.h"
#include "Platform/WidgetKit/ViewModifiers.h"

namespace mox {

// A key as an interpolated literal writes it: the literal text with "%@" where each
// argument goes ("Sung by %@"), and the arguments in order.
class LocalizedStringKey {
 public:
  explicit LocalizedStringKey(std::string key, std::vector<String> arguments = {})
      : key_(std::move(key)), arguments_(std::move(arguments)) {}

  const std::string& key() const { return key_; }
  const std::vector<String>& arguments() const { return arguments_; }

  friend bool operator==(const LocalizedStringKey&, const LocalizedStringKey&) = default;

 private:
  std::string key_;
  std::vector<String> arguments_;
};

// The translations of one table: key to format. A default-constructed table has no
// entries, which is what an extension without a strings file has.
class StringsTable {
 public:
  StringsTable() = default;
  explicit StringsTable(std::map<std::string, std::string> entries)
      : entries_(std::move(entries)) {}

  // The table's format for the key (the key itself when there is no entry), with each
  // "%@" replaced by the next argument and "%%" by "%". Arguments are inserted as they
  // are: a "%@" inside an argument is not expanded again. Missing arguments leave "".
  String resolve(const LocalizedStringKey& key) const;

 private:
  std::map<std::string, std::string> entries_;
};

// Also a view element: Text(...).font(...) makes a View.
class Text : public ViewModifiers<Text> {
 public:
  // Verbatim: no lookup.
  explicit Text(String verbatim) : content_(std::move(verbatim)) {}
  // Localizable, in the default table (no table name, no bundle, no comment).
  explicit Text(LocalizedStringKey key) : content_(std::move(key)) {}

  bool isLocalized() const { return std::holds_alternative<LocalizedStringKey>(content_); }
  // Only when !isLocalized().
  const String& verbatim() const { return std::get<String>(content_); }
  // Only when isLocalized().
  const LocalizedStringKey& key() const { return std::get<LocalizedStringKey>(content_); }

  // What is shown.
  String resolved(const StringsTable& table) const;

  friend bool operator==(const Text&, const Text&) = default;

 private:
  std::variant<String, LocalizedStringKey> content_;
};

}  // namespace mox
