#pragma once
// Where the web view may go, decided before any request leaves.
//
// WebKit asks before every navigation (a link, a form, script setting location, a
// redirect, window.open) and does not say whether it is the top frame's or a sub-frame's.
// So the rule holds for every frame: only the app's own origin loads; URLs that never
// leave the machine (about:blank, about:srcdoc, data:, blob:) load too, for sub-frames,
// and should one land in the top frame the host takes the window back to the start page.
// A foreign site therefore never loads inside the app, not even in a sub-frame. A link the
// person clicked (or a window they opened by a click) to an https site opens in the
// desktop's browser, unless the app runs as a kiosk. Everything else is refused.
#include <string>
#include <string_view>

namespace mox {

struct NavigationRequest {
  enum class Kind { Navigation, NewWindow };
  Kind kind = Kind::Navigation;
  std::string_view url;
  bool userGesture = false;
  bool linkClicked = false;  // the navigation type: a link was activated
  bool redirect = false;
};

struct NavigationDecision {
  enum class Action {
    Load,        // let WebKit load it in the frame it asked for
    LoadInPlace, // a new window of the app's own: loaded in the app's window instead
    OpenOutside, // the desktop's browser
    Refuse,
  };
  Action action = Action::Refuse;
  std::string reason;  // for a refusal: why, to report
};

NavigationDecision decideNavigation(const NavigationRequest& request, std::string_view appOrigin,
                                    bool openExternalLinks);

// URLs whose documents come from no server.
bool isLocalOnlyURL(std::string_view url);

}  // namespace mox
