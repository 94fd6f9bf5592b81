// The app's own texts as a person with the desktop in German or Arabic reads them: the
// catalogs the build compiled, found from where this program is (as the app finds them),
// in real locales (LOCPATH names the ones this folder's build made).
#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "Platform/Configuration/LaunchConfiguration.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Shell/CertificatePage.h"
#include "Platform/Shell/OfflinePage.h"
#include "Platform/Shell/Plugins/BrowserErrorPage.h"
#include "Platform/Shell/WindowTitle.h"

namespace mox {
namespace {

// The environment a person's session gives the app, then the app's own start. The test
// runs on one thread.
void startIn(const char* locale, const char* language) {
  setenv("LC_ALL", locale, 1);  // NOLINT(concurrency-mt-unsafe)
  if (language != nullptr) {
    setenv("LANGUAGE", language, 1);  // NOLINT(concurrency-mt-unsafe)
  } else {
    unsetenv("LANGUAGE");  // NOLINT(concurrency-mt-unsafe)
  }
  bindLocalization();
}

// Whether the C library lets LANGUAGE choose in the C.UTF-8 locale, asked of its own
// messages' catalog (the locales package's libc.mo): glibc 2.36 (Debian 12) does, 2.41
// (Debian 13) treats C.UTF-8 like C and does not. The app's texts follow the same rule.
bool languageChoosesInCUtf8() {
  startIn("C.UTF-8", "de");
  const bool chooses = std::string(dgettext("libc", "Success")) != "Success";
  startIn("C", nullptr);
  return chooses;
}

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

class LocalizationTest : public ::testing::Test {
 protected:
  void TearDown() override { startIn("C", nullptr); }
};

TEST_F(LocalizationTest, TheAppsOwnTextsInTheSessionsLanguage) {
  struct Row {
    const char* locale;
    const char* language;  // LANGUAGE, or none
    const char* tag;       // the page's lang
    bool rightToLeft;
    const char* help;     // --help's first line
    const char* title;    // the window of a page titled "Karaoke"
    const char* offline;  // the offline page's title, as HTML
    const char* retry;    // its button
    const char* expired;  // the certificate page's sentence for an expired certificate
    const char* refused;  // the in-app browser's error page for a refused connection
  };
  const Row rows[] = {
      {"de_DE.UTF-8", nullptr, "de", false, "Aufruf: mox [OPTION …] [URL …]", "Mox – Karaoke",
       "Warten auf den Dienst des Hauses", "Jetzt erneut versuchen",
       "Das Zertifikat ist abgelaufen, oder die Uhr dieses Rechners geht vor.",
       "Unter menu.venue.example hat nichts die Verbindung angenommen"},
      {"ar_EG.UTF-8", nullptr, "ar", true, "الاستخدام: mox [خيار...] [عنوان URL...]",
       "Karaoke — Mox", "في انتظار خدمة القاعة", "أعد المحاولة الآن",
       "انتهت صلاحية الشهادة، أو أن ساعة هذا الجهاز متقدمة.",
       "لم يقبل أي شيء على menu.venue.example الاتصال"},
      // A language without a catalog gives way to the next one the person listed.
      {"de_DE.UTF-8", "fr:ar", "ar", true, "الاستخدام: mox [خيار...] [عنوان URL...]",
       "Karaoke — Mox", "في انتظار خدمة القاعة", "أعد المحاولة الآن",
       "انتهت صلاحية الشهادة، أو أن ساعة هذا الجهاز متقدمة.",
       "لم يقبل أي شيء على menu.venue.example الاتصال"},
      languageChoosesInCUtf8()
          ? Row{"C.UTF-8", "de", "de", false, "Aufruf: mox [OPTION …] [URL …]", "Mox – Karaoke",
                "Warten auf den Dienst des Hauses", "Jetzt erneut versuchen",
                "Das Zertifikat ist abgelaufen, oder die Uhr dieses Rechners geht vor.",
                "Unter menu.venue.example hat nichts die Verbindung angenommen"}
          : Row{"C.UTF-8", "de", "en", false, "Usage: mox [OPTION...] [URL...]", "Mox — Karaoke",
                "Waiting for the venue&#39;s service", "Try again now",
                "The certificate has expired, or this machine&#39;s clock is ahead.",
                "Nothing at menu.venue.example accepted the connection"},
      // gettext ignores LANGUAGE in the C locale: the English of the sources.
      {"C", "de", "en", false, "Usage: mox [OPTION...] [URL...]", "Mox — Karaoke",
       "Waiting for the venue&#39;s service", "Try again now",
       "The certificate has expired, or this machine&#39;s clock is ahead.",
       "Nothing at menu.venue.example accepted the connection"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.locale) + " LANGUAGE=" + (row.language ? row.language : "-"));
    startIn(row.locale, row.language);
    EXPECT_EQ(localizationLanguage(), row.tag);
    EXPECT_EQ(localizationIsRightToLeft(), row.rightToLeft);
    EXPECT_EQ(firstLine(launchHelpText("mox")), row.help);
    EXPECT_EQ(windowTitle("Karaoke"), row.title);

    const std::string page = offlinePageHTML("https://venue.example/", 8);
    const std::string html = std::string("<html lang=\"") + row.tag + "\" dir=\"" +
                             (row.rightToLeft ? "rtl" : "ltr") + "\">";
    EXPECT_NE(page.find(html), std::string::npos) << page.substr(0, 200);
    EXPECT_NE(page.find(std::string("<title>") + row.offline + "</title>"), std::string::npos);
    EXPECT_NE(page.find(std::string(">") + row.retry + "</button>"), std::string::npos);

    const std::string certificate = certificatePageHTML(
        "https://venue.example/", CertificateProblem({CertificateProblem::Fault::Expired}));
    EXPECT_NE(certificate.find(html), std::string::npos) << certificate.substr(0, 200);
    EXPECT_NE(certificate.find(row.expired), std::string::npos);

    const std::string browser = browserErrorPageHTML(
        {"https://menu.venue.example/", BrowserFailureReason::refused, "refused", {}});
    EXPECT_NE(browser.find(html), std::string::npos) << browser.substr(0, 200);
    EXPECT_NE(browser.find(row.refused), std::string::npos);
  }
}

// Arabic has six plural forms; a wrong rule in the catalog's header picks the wrong one.
TEST_F(LocalizationTest, ArabicCountsTakeTheirOwnPluralForm) {
  startIn("ar_EG.UTF-8", nullptr);
  const struct {
    long seconds;
    const char* said;
  } rows[] = {
      {0, "يحاول التطبيق مجددًا من تلقاء نفسه الآن."},
      {1, "يحاول التطبيق مجددًا من تلقاء نفسه بعد ثانية واحدة."},
      {2, "يحاول التطبيق مجددًا من تلقاء نفسه بعد ثانيتين."},
      {3, "يحاول التطبيق مجددًا من تلقاء نفسه بعد 3 ثوانٍ."},
      {10, "يحاول التطبيق مجددًا من تلقاء نفسه بعد 10 ثوانٍ."},
      {11, "يحاول التطبيق مجددًا من تلقاء نفسه بعد 11 ثانية."},
      {100, "يحاول التطبيق مجددًا من تلقاء نفسه بعد 100 ثانية."},
      {103, "يحاول التطبيق مجددًا من تلقاء نفسه بعد 103 ثوانٍ."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.seconds);
    EXPECT_NE(offlinePageHTML("https://venue.example/", row.seconds).find(row.said),
              std::string::npos);
  }
}

// A screen reader hears when the next try comes once, not the countdown's every second;
// the address stays left to right inside a right-to-left page.
TEST_F(LocalizationTest, TheOfflinePagesCountdownIsHiddenAndItsLiveRegionPolite) {
  startIn("ar_EG.UTF-8", nullptr);
  const std::string page = offlinePageHTML("https://venue.example/<b>", 8);
  EXPECT_NE(page.find("<p id=\"next\" aria-hidden=\"true\">المحاولة التالية بعد <span "
                      "id=\"seconds\">8</span> ث.</p>"),
            std::string::npos);
  EXPECT_NE(page.find("role=\"status\" aria-live=\"polite\" data-now=\"تجري المحاولة الآن.\">"
                      "يحاول التطبيق مجددًا من تلقاء نفسه بعد 8 ثوانٍ.</p>"),
            std::string::npos);
  EXPECT_NE(page.find("<p class=\"address\" dir=\"ltr\">https://venue.example/&lt;b&gt;</p>"),
            std::string::npos);
}

}  // namespace
}  // namespace mox
