/*
 * Sorts a requested address into loading, loading in place, opening outside or refusing, through a
 * chain of early returns in which the first matching rule wins. The app's own origin is tested
 * first, then local-only URLs; whatever is left must pass the click, https and kiosk tests in
 * turn. Nothing is kept between calls, so the arguments alone decide.
 */
#include "Platform/Shell/NavigationPolicy.h"

#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wrestrict"

#include <boost/url/parse.hpp>

#include "Platform/Shell/WebAppSource.h"

namespace mox {

namespace {

// Gives an empty string when the URL does not parse with a scheme, so a malformed address counts
// as neither local-only nor https. Lowering the letters makes "HTTPS" compare equal to "https".
std::string lowerScheme(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);  // with or without a fragment
  if (!parsed) {
    return {};
  }
  std::string scheme(parsed->scheme());
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return scheme;
}

NavigationDecision refuse(std::string reason) {
  return NavigationDecision{NavigationDecision::Action::Refuse, std::move(reason)};
}

}  // namespace

bool isLocalOnlyURL(std::string_view url) {
  if (url == "about:blank" || url == "about:srcdoc") {
    return true;
  }
  const std::string scheme = lowerScheme(url);
  return scheme == "data" || scheme == "blob";
}

NavigationDecision decideNavigation(const NavigationRequest& request, std::string_view appOrigin,
                                    bool openExternalLinks) {
  using Action = NavigationDecision::Action;
  const bool newWindow = request.kind == NavigationRequest::Kind::NewWindow;
  if (auto origin = originOf(request.url); origin && *origin == appOrigin) {
    return NavigationDecision{newWindow ? Action::LoadInPlace : Action::Load, {}};
  }
  // New windows are left out: one asking for about:blank falls through and is refused even after a
  // click, because its scheme is not https.
  if (!newWindow && isLocalOnlyURL(request.url)) {
    return NavigationDecision{Action::Load, {}};
  }
  // The person's own click on a link (or a window opened from a click) may leave the app;
  // a redirect, a form or a script on its own never does.
  const bool chosenByThePerson =
      request.userGesture && !request.redirect && (request.linkClicked || newWindow);
  if (!chosenByThePerson) {
    return refuse(request.redirect ? "a redirect away from the app's origin"
                                   : "not the app's origin");
  }
  if (lowerScheme(request.url) != "https") {
    return refuse("a link outside the app opens only when it is https");
  }
  if (!openExternalLinks) {
    return refuse("a kiosk opens no links outside the app");
  }
  return NavigationDecision{Action::OpenOutside, {}};
}

}  // namespace mox
