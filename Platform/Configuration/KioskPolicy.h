#pragma once
// What the app lets the person in front of it do: one value that the shell, its plug-ins and
// the windows ask, so that a venue kiosk's rules live in one place. On the desktop the person
// owns the machine; in a kiosk a guest must not leave the app, reach other programs or write
// files, and the next guest must find nothing of the last one.
//
//   auto policy = KioskPolicy::fromArguments(UIApplication::shared().arguments());
//   if (!policy.allowsBrowserPage(url)) refuse(...);
//
// A value type: copy it freely, any thread.
#include <string>
#include <string_view>
#include <vector>

namespace mox {

class KioskPolicy {
 public:
  // The desktop's rules.
  KioskPolicy() = default;
  // A kiosk's rules; the in-app browser may show `browserHosts` (host names, or "*." and a
  // domain for every host below it), none when empty.
  static KioskPolicy kiosk(const std::vector<std::string>& browserHosts);
  // From the app's arguments as the launch merged them: "--kiosk" and
  // "--browser-hosts=a.example,*.b.example".
  static KioskPolicy fromArguments(const std::vector<std::string>& arguments);

  bool isKiosk() const { return kiosk_; }
  const std::vector<std::string>& browserHosts() const { return browserHosts_; }

  // The in-app browser: on the desktop any http or https page; in a kiosk only pages of
  // the listed hosts, and no browser at all without a list.
  bool allowsBrowser() const { return !kiosk_ || !browserHosts_.empty(); }
  bool allowsBrowserPage(std::string_view url) const;
  // A kiosk's browser covers the app's window, so that nothing else can be reached.
  bool browserCoversWindow() const { return kiosk_; }

  // Menus of the web views (reload, back, open link in a new window, save, inspect).
  bool allowsContextMenu() const { return !kiosk_; }
  // Windows a page asks for: on the desktop they open in the same view; in a kiosk never.
  bool allowsNewWindows() const { return !kiosk_; }
  // Handing something to another program: the desktop's browser, its mail program.
  bool allowsOtherPrograms() const { return !kiosk_; }
  // The web inspector, when asked for: it runs any script in the page, with the app's
  // plug-ins, so a kiosk refuses it at start (never silently on in front of a guest).
  bool allowsInspector() const { return !kiosk_; }

  enum class Downloads {
    kRefused,        // cancelled before any file exists, and reported
    kAskWhereToSave  // only to a file the person chooses in a save dialog
  };
  // The app's own pages never write files; the in-app browser's only on the desktop and
  // only where the person says.
  static Downloads appDownloads() { return Downloads::kRefused; }
  Downloads browserDownloads() const {
    return kiosk_ ? Downloads::kRefused : Downloads::kAskWhereToSave;
  }

  enum class ActivitiesWindow {
    kNeverShown,        // the pictures are kept and published, never shown over the page
    kShownWithoutFocus  // shown once, with the first picture, leaving the focus on the page
  };
  ActivitiesWindow liveActivitiesWindow() const {
    return kiosk_ ? ActivitiesWindow::kNeverShown : ActivitiesWindow::kShownWithoutFocus;
  }

  // The pointer hides when it rests over the kiosk's window; the screen stays on.
  bool hidesRestingPointer() const { return kiosk_; }
  bool keepsScreenOn() const { return kiosk_; }

 private:
  bool kiosk_ = false;
  std::vector<std::string> browserHosts_;  // lower case
};

// Whether `host` (lower case) is one of `patterns`: equal to a name, or below the domain of
// a "*." pattern ("*.venue.example" takes "menu.venue.example", not "venue.example").
bool hostMatches(std::string_view host, const std::vector<std::string>& patterns);

}  // namespace mox
