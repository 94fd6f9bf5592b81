// Where the web view may go, and how it comes back: the navigation rule, the offline
// page and the retry delays.
#include <gtest/gtest.h>

#include "Platform/Shell/NavigationPolicy.h"
#include "Platform/Shell/OfflinePage.h"
#include "Platform/Shell/RetryBackoff.h"

namespace mox {
namespace {

using Action = NavigationDecision::Action;
using Kind = NavigationRequest::Kind;

// Runs each row through decideNavigation as one request and checks both the action and whether a
// reason comes with it.
TEST(NavigationPolicyTest, OnlyTheAppsOriginLoadsAndOnlyAClickedHttpsLinkLeaves) {
  constexpr const char* kApp = "https://queue.example";
  struct Row {
    const char* why;
    Kind kind;
    const char* url;
    // Kept apart from `link`, since either can occur alone: a form posted on a click has a gesture
    // but no link, and a link clicked by script has a link but no gesture. Both are refused
    // elsewhere.
    bool gesture;
    bool link;
    bool redirect;
    bool kiosk;
    Action expected;
  };
  // Many rows differ from the clicked https link, which opens outside, in a single field: adding a
  // redirect or a kiosk, or taking away the gesture or the link, turns it into a refusal. A new
  // window needs only the gesture to leave, not a link. about:blank shows that the kind matters
  // too: it loads as a navigation but is refused as a new window, even from a click.
  const Row rows[] = {
      {"the app's own page", Kind::Navigation, "https://queue.example/room/7", false, false, false, false, Action::Load},
      {"origin compared without case or default port", Kind::Navigation, "HTTPS://Queue.Example:443/", false, false, false, false, Action::Load},
      {"the app's own page at a fragment", Kind::Navigation, "https://queue.example/help#rules", false, false, false, false, Action::Load},
      {"script sets location elsewhere", Kind::Navigation, "https://elsewhere.example/", false, false, false, false, Action::Refuse},
      {"same host, other port", Kind::Navigation, "https://queue.example:8443/", false, false, false, false, Action::Refuse},
      {"same host, plain http", Kind::Navigation, "http://queue.example/", false, false, false, false, Action::Refuse},
      {"a form posted elsewhere, even on a click", Kind::Navigation, "https://elsewhere.example/", true, false, false, false, Action::Refuse},
      {"a redirect elsewhere, even from a click", Kind::Navigation, "https://elsewhere.example/", true, true, true, false, Action::Refuse},
      {"a clicked https link", Kind::Navigation, "https://elsewhere.example/", true, true, false, false, Action::OpenOutside},
      {"a clicked https link to a fragment", Kind::Navigation, "https://elsewhere.example/#top", true, true, false, false, Action::OpenOutside},
      {"a clicked https link on a kiosk", Kind::Navigation, "https://elsewhere.example/", true, true, false, true, Action::Refuse},
      {"a clicked plain-http link", Kind::Navigation, "http://elsewhere.example/", true, true, false, false, Action::Refuse},
      {"a clicked mailto link", Kind::Navigation, "mailto:someone@example.org", true, true, false, false, Action::Refuse},
      {"a clicked tel link", Kind::Navigation, "tel:+15550100", true, true, false, false, Action::Refuse},
      {"a clicked file link", Kind::Navigation, "file:///etc/passwd", true, true, false, false, Action::Refuse},
      {"a link clicked by script", Kind::Navigation, "https://elsewhere.example/", false, true, false, false, Action::Refuse},
      {"a sub-frame's blank document", Kind::Navigation, "about:blank", false, false, false, false, Action::Load},
      {"a srcdoc frame", Kind::Navigation, "about:srcdoc", false, false, false, false, Action::Load},
      {"a data: frame", Kind::Navigation, "data:text/html,hi", false, false, false, false, Action::Load},
      {"a data: frame with a fragment", Kind::Navigation, "data:text/html,hi#x", false, false, false, false, Action::Load},
      {"a blob: document", Kind::Navigation, "blob:https://queue.example/0f1e", false, false, false, false, Action::Load},
      {"window.open of the app's page", Kind::NewWindow, "https://queue.example/help", false, false, false, false, Action::LoadInPlace},
      {"window.open elsewhere by script", Kind::NewWindow, "https://elsewhere.example/", false, false, false, false, Action::Refuse},
      {"window.open elsewhere from a click", Kind::NewWindow, "https://elsewhere.example/", true, false, false, false, Action::OpenOutside},
      {"window.open elsewhere from a click, kiosk", Kind::NewWindow, "https://elsewhere.example/", true, false, false, true, Action::Refuse},
      {"window.open of a local-only URL", Kind::NewWindow, "about:blank", true, false, false, false, Action::Refuse},
      {"not a URL", Kind::Navigation, "::", true, true, false, false, Action::Refuse},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    NavigationRequest request{row.kind, row.url, row.gesture, row.link, row.redirect};
    // The last argument says whether links may leave the app, so the row's kiosk flag goes in
    // inverted.
    const auto decision = decideNavigation(request, kApp, !row.kiosk);
    EXPECT_EQ(decision.action, row.expected);
    // A reason is given exactly when the request is refused: it must be filled for Refuse and
    // empty for the other actions.
    EXPECT_EQ(decision.reason.empty(), row.expected != Action::Refuse) << decision.reason;
  }
}

TEST(NavigationPolicyTest, RetryDelaysDoubleUpToTheirCap) {
  RetryBackoff offline;
  std::vector<int64_t> delays;
  for (int i = 0; i < 8; ++i) {
    delays.push_back(offline.next().count());
  }
  // Doubling 16 would give 32, which the default cap cuts to 30; from there the delay stays put.
  EXPECT_EQ(delays, (std::vector<int64_t>{1, 2, 4, 8, 16, 30, 30, 30}));
  // A reset goes back to the first delay, not one step down, so the next outage starts again at 1.
  offline.reset();
  EXPECT_EQ(offline.next().count(), 1);

  RetryBackoff crashes(std::chrono::seconds(30), true);  // the first attempt at once
  // The immediate attempt is an extra step in front of the usual series: 0 comes first, then 1 and
  // 2 as before.
  EXPECT_EQ(crashes.next().count(), 0);
  EXPECT_EQ(crashes.next().count(), 1);
  EXPECT_EQ(crashes.next().count(), 2);
  // Doubling for this many calls would run far past 64 bits, so the 30 expected afterwards holds
  // only if growth stops at the cap.
  for (int i = 0; i < 100; ++i) {
    crashes.next();  // no overflow however long it goes on
  }
  EXPECT_EQ(crashes.next().count(), 30);
}

TEST(NavigationPolicyTest, TheOfflinePageShowsTheAddressAsTextOnly) {
  // The address carries each character that HTML would read as markup here: angle brackets, an
  // ampersand and a double quote.
  const std::string page = offlinePageHTML("https://q.example/?a=<script>alert(1)</script>&b=\"", 4);
  // Looks for the tag together with `alert`, because the page has a script of its own and a bare
  // script tag would prove nothing.
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  // Each character must be escaped once. Replacing the ampersand after the brackets would turn
  // &lt; into &amp;lt; and fail this check.
  EXPECT_NE(page.find("https://q.example/?a=&lt;script&gt;alert(1)&lt;/script&gt;&amp;b=&quot;"),
            std::string::npos);
  // The second argument, 4, becomes the starting value of the countdown in the page's script.
  EXPECT_NE(page.find("let left = 4;"), std::string::npos);
  // The page tries again by reloading its own address, so it has to be shown under the address
  // that failed.
  EXPECT_NE(page.find("location.reload()"), std::string::npos);
}

}  // namespace
}  // namespace mox
