#pragma once
// The app's own page for a start page whose server's certificate was refused: names the
// host and what is wrong, says that the venue's IT has to mend it (the network is not
// down), and offers to try again. It tries nothing by itself, loads nothing from anywhere,
// and the host keeps it from receiving the app's events.
#include <string>
#include <string_view>

#include "Platform/Foundation/Localization.h"
#include "Platform/Shell/CertificateProblem.h"

namespace mox {

// Its title, marked for translation: the page shows tr(kCertificatePageTitle).
inline constexpr const char* kCertificatePageTitle = N_("The venue's service cannot be verified");

// The URL and its host are shown as text.
std::string certificatePageHTML(std::string_view failedURL, const CertificateProblem& problem);

}  // namespace mox
