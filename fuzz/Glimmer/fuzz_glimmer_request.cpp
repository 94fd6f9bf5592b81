// One request line of the extension protocol, as the system would send it. Every input
// must get exactly one answer line that is a JSON object with "ok", and never crash.
// An "output" key is taken out first: the fuzzer must not write files where it likes.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Glimmer/MoxGlimmer.h"
#include "Platform/WidgetKit/ExtensionHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static mox::WidgetExtensionServer server(mox::MoxGlimmer::source());
  std::string line(reinterpret_cast<const char*>(data), size);
  std::error_code error;
  boost::json::value request = boost::json::parse(line, error);
  if (!error && request.is_object()) {
    request.as_object().erase("output");
    line = boost::json::serialize(request);
  }
  const std::string answer = server.handle(line);
  if (answer.find('\n') != std::string::npos) std::abort();
  const boost::json::value parsed = boost::json::parse(answer, error);
  if (error || !parsed.is_object() || !parsed.as_object().contains("ok")) std::abort();
  return 0;
}
