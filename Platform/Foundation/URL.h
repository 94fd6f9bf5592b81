#pragma once
// An absolute URL and its components as the platform reports them.
#include <cstdint>
#include <optional>

#include "Platform/Foundation/String.h"

namespace mox {

class URL {
 public:
  // Nothing when `text` is not a URL (RFC 3986 URI-reference that is absolute).
  static std::optional<URL> fromString(const String& text);

  const String& absoluteString() const { return text_; }
  std::optional<String> scheme() const;
  std::optional<String> host() const;      // percent-decoded; IPv6 literal without brackets
  std::optional<int64_t> port() const;     // nothing when absent or empty ("https://h:/")
  std::optional<String> user() const;      // percent-decoded
  std::optional<String> password() const;  // percent-decoded
  std::optional<String> query() const;     // as written, without "?"
  std::optional<String> fragment() const;  // as written, without "#"
  // Percent-decoded, trailing slash removed (except for "/" itself); "" when there is none.
  String path() const;

 private:
  explicit URL(String text) : text_(std::move(text)) {}
  String text_;
};

}  // namespace mox
