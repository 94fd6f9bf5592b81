#pragma once
// The in-app browser's own page for a top-frame load that failed, in place of the engine's
// bare error text: what failed, the address, and a "Try again" that loads it again. For a
// certificate problem it says so and who must fix it; it never offers to go on to the page
// over a connection that cannot be trusted. It loads nothing from anywhere.
#include <string>

#include "Platform/Shell/Plugins/Presenters.h"

namespace mox {

// The page for `failure`, naming the failed address's host as the header does.
std::string browserErrorPageHTML(const BrowserLoadFailure& failure);

}  // namespace mox
