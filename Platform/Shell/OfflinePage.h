#pragma once
// The app's own page for a start page that cannot be loaded (server down, network gone):
// says so, counts down to the next automatic attempt and offers to try at once. It loads
// nothing from anywhere, and the host keeps it from receiving the app's events.
#include <string>
#include <string_view>

namespace mox {

inline constexpr const char* kOfflinePageTitle = "Waiting for the venue's service";

// `retrySeconds`: when the host tries again by itself. The URL is shown as text.
std::string offlinePageHTML(std::string_view failedURL, long retrySeconds);

}  // namespace mox
