// The kiosk policy: which pages the in-app browser may show, and the rules each mode keeps.
#include <gtest/gtest.h>

#include "Platform/Configuration/KioskPolicy.h"

namespace mox {
namespace {

TEST(KioskPolicy, TheBrowserShowsOnlyTheListedHostsInAKiosk) {
  const KioskPolicy kiosk = KioskPolicy::fromArguments(
      {"mox", "--kiosk", "--browser-hosts=menu.venue.example,*.drinks.example,127.0.0.1"});
  const KioskPolicy desktop =
      KioskPolicy::fromArguments({"mox", "--browser-hosts=menu.venue.example"});
  struct Case {
    const char* url;
    bool inKiosk;
    bool onDesktop;
  };
  const Case cases[] = {
      {"https://menu.venue.example/today", true, true},
      {"http://MENU.Venue.Example/", true, true},        // host names have no case
      {"https://menu.venue.example./", true, true},      // the root's dot
      {"https://menu.venue.example:8443/", true, true},  // any port of the host
      {"https://bar.drinks.example/list", true, true},   // below a "*." domain
      {"https://a.b.drinks.example/", true, true},
      {"https://drinks.example/", false, true},       // "*." is not the domain itself
      {"https://evil-drinks.example/", false, true},  // a suffix of the name only
      {"https://venue.example/", false, true},
      {"https://menu.venue.example.evil.example/", false, true},
      {"https://menu.venue.example@evil.example/", false, true},  // a user name, another host
      {"https://anyone.example/", false, true},
      {"ftp://menu.venue.example/", false, false},  // web pages only
      {"file:///etc/passwd", false, false},
      {"menu.venue.example", false, false},  // not an absolute URL
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(kiosk.allowsBrowserPage(c.url), c.inKiosk);
    EXPECT_EQ(desktop.allowsBrowserPage(c.url), c.onDesktop);
  }
}

TEST(KioskPolicy, EachModeKeepsItsRules) {
  const KioskPolicy desktop;
  const KioskPolicy bare = KioskPolicy::fromArguments({"mox", "--kiosk"});
  const KioskPolicy listed = KioskPolicy::kiosk({"Menu.Venue.Example"});

  EXPECT_FALSE(desktop.isKiosk());
  EXPECT_TRUE(desktop.allowsBrowser());
  EXPECT_TRUE(desktop.allowsContextMenu());
  EXPECT_TRUE(desktop.allowsNewWindows());
  EXPECT_TRUE(desktop.allowsOtherPrograms());
  EXPECT_FALSE(desktop.browserCoversWindow());
  EXPECT_EQ(desktop.browserDownloads(), KioskPolicy::Downloads::kAskWhereToSave);
  EXPECT_EQ(desktop.liveActivitiesWindow(), KioskPolicy::ActivitiesWindow::kShownWithoutFocus);

  // A kiosk without a list has no browser at all.
  EXPECT_TRUE(bare.isKiosk());
  EXPECT_FALSE(bare.allowsBrowser());
  EXPECT_FALSE(bare.allowsBrowserPage("https://menu.venue.example/"));
  EXPECT_TRUE(listed.allowsBrowser());
  EXPECT_EQ(listed.browserHosts(), std::vector<std::string>{"menu.venue.example"});
  for (const KioskPolicy& kiosk : {bare, listed}) {
    EXPECT_FALSE(kiosk.allowsContextMenu());
    EXPECT_FALSE(kiosk.allowsNewWindows());
    EXPECT_FALSE(kiosk.allowsOtherPrograms());
    EXPECT_TRUE(kiosk.browserCoversWindow());
    EXPECT_TRUE(kiosk.hidesRestingPointer());
    EXPECT_TRUE(kiosk.keepsScreenOn());
    EXPECT_EQ(kiosk.browserDownloads(), KioskPolicy::Downloads::kRefused);
    EXPECT_EQ(kiosk.liveActivitiesWindow(), KioskPolicy::ActivitiesWindow::kNeverShown);
  }
  // The app's own pages never write files, in either mode.
  EXPECT_EQ(KioskPolicy::appDownloads(), KioskPolicy::Downloads::kRefused);
}

}  // namespace
}  // namespace mox
