#pragma once
// TXT records of DNS-SD (RFC 6763 section 6): one length byte a string, "key=value".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mox {

using Data = std::vector<uint8_t>;

// Keys compare ASCII-case-insensitively, as DNS-SD keys do.
struct TXTKeyLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
// A TXT record as a dictionary: nothing for a key that has no "=" (present, no value).
using TXTRecordDictionary = std::map<std::string, std::optional<Data>, TXTKeyLess>;

class TXTRecord {
 public:
  // Nothing when a key is empty, holds "=", or a string would exceed 255 bytes.
  static std::optional<Data> data(const std::map<std::string, Data>& record);
  // Keys case-insensitive, first occurrence wins; a string with no "=" is a key present
  // with no value. Malformed data (a length past the end) gives what precedes it.
  static TXTRecordDictionary dictionary(const Data& data);
  // Every string ends within the data, and the data fits one record (65535 bytes).
  static bool isWellFormed(const Data& data);
};

}  // namespace mox
