#include "Platform/Foundation/TXTRecord.h"

#include <algorithm>

namespace mox {

namespace {

uint8_t lowerASCII(char c) {
  const auto byte = static_cast<uint8_t>(c);
  return (byte >= 'A' && byte <= 'Z') ? static_cast<uint8_t>(byte + 32) : byte;
}

}  // namespace

bool TXTKeyLess::operator()(const std::string& a, const std::string& b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = lowerASCII(a[i]);
    const uint8_t y = lowerASCII(b[i]);
    if (x != y) {
      return x < y;
    }
  }
  return a.size() < b.size();
}

std::optional<Data> TXTRecord::data(const std::map<std::string, Data>& record) {
  Data data;
  for (const auto& [key, value] : record) {
    // Keys are printable ASCII other than "=" (section 6.4); an empty key is meaningless.
    if (key.empty() || key.find('=') != std::string::npos) {
      return std::nullopt;
    }
    const size_t length = key.size() + 1 + value.size();
    if (length > 255) {
      return std::nullopt;
    }
    data.push_back(static_cast<uint8_t>(length));
    data.insert(data.end(), key.begin(), key.end());
    data.push_back('=');
    data.insert(data.end(), value.begin(), value.end());
  }
  return data;
}

TXTRecordDictionary TXTRecord::dictionary(const Data& data) {
  TXTRecordDictionary dictionary;
  size_t offset = 0;
  while (offset < data.size()) {
    const size_t length = data[offset];
    if (offset + 1 + length > data.size()) {
      break;  // a length past the end: what came before stands
    }
    const auto begin = data.begin() + static_cast<std::ptrdiff_t>(offset + 1);
    const auto end = begin + static_cast<std::ptrdiff_t>(length);
    offset += 1 + length;
    const auto equals = std::find(begin, end, uint8_t{'='});
    std::string key(begin, equals);
    if (key.empty()) {
      continue;  // "=value" or an empty string carries no key (section 6.4)
    }
    std::optional<Data> value;
    if (equals != end) {
      value = Data(equals + 1, end);
    }
    // The first occurrence of a key wins (section 6.4): emplace keeps an existing entry.
    dictionary.emplace(std::move(key), std::move(value));
  }
  return dictionary;
}

bool TXTRecord::isWellFormed(const Data& data) {
  // Every string must end within the data (section 6.1).
  size_t offset = 0;
  while (offset < data.size()) {
    offset += size_t{data[offset]} + 1;
  }
  return offset == data.size() && data.size() <= 0xFFFF;
}

}  // namespace mox
