#pragma once
// An absolute URL and its components as the platform reports them.
//
// Parsing follows RFC 3986 strictly (no whitespace, no raw non-ASCII, well-formed
// percent escapes); nothing is normalised: the scheme and the host keep the letter case
// in which they were written. Components are read once at parse time, so a URL is a
// plain immutable value that may be shared between threads.
#include <cstdint>
#include <optional>

#include "Platform/Foundation/String.h"

namespace mox {

class URL {
 public:
  // Nothing when `text` is not a URL: not an absolute RFC 3986 URI, or a port number
  // beyond the 64-bit range. Never throws on bad input.
  static std::optional<URL> fromString(const String& text);

  const String& absoluteString() const { return text_; }
  // As written.
  std::optional<String> scheme() const { return scheme_; }
  // Percent-decoded; an IPv6 literal without its brackets; nothing when absent or empty.
  std::optional<String> host() const { return host_; }
  // Nothing when absent or empty ("https://h:/").
  std::optional<int64_t> port() const { return port_; }
  // Percent-decoded; "" for "https://@h", and a password "" for "https://:@h".
  std::optional<String> user() const { return user_; }
  std::optional<String> password() const { return password_; }
  // As written, without "?" / "#"; "" for a bare "?" / "#".
  std::optional<String> query() const { return query_; }
  std::optional<String> fragment() const { return fragment_; }
  // Percent-decoded, one trailing slash removed (except for "/" itself); "" when there
  // is none. Decoded bytes that are not UTF-8 become U+FFFD, as do those of host, user
  // and password.
  const String& path() const { return path_; }

 private:
  explicit URL(String text) : text_(std::move(text)) {}
  String text_;
  std::optional<String> scheme_;
  std::optional<String> host_;
  std::optional<int64_t> port_;
  std::optional<String> user_;
  std::optional<String> password_;
  std::optional<String> query_;
  std::optional<String> fragment_;
  String path_;
};

}  // namespace mox
