#pragma once
// The app's own page for a start page that cannot be loaded (server down, network gone):
// says so, counts down to the next automatic attempt and offers to try at once. It loads
// nothing from anywhere, and the host keeps it from receiving the app's events.
#include <string>
#include <string_view>

#include "Platform/Foundation/Localization.h"

namespace mox {

// Its title, marked for translation: the page shows tr(kOfflinePageTitle).
inline constexpr const char* kOfflinePageTitle = N_("Waiting for the venue's service");

// `retrySeconds`: when the host tries again by itself. The URL is shown as text. In the
// language of the app's texts, with its `lang` and its direction.
std::string offlinePageHTML(std::string_view failedURL, long retrySeconds);

}  // namespace mox
