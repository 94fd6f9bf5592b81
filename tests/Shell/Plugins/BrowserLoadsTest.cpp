// The in-app browser's loads apart from WebKit: the engine's reports of the top frame in
// the orders WebKit gives them, and what the page hears, what the window is asked to show
// and what the header says of the document on screen. And the error page itself.
#include <gtest/gtest.h>

#include "Platform/Shell/Plugins/BrowserErrorPage.h"
#include "Platform/Shell/Plugins/BrowserLoads.h"

namespace mox {
namespace {

// Replays scripted engine reports into BrowserLoads and compares what it asks of its window, and
// what it finally says is shown, with each row's expectation. Nothing here loads by itself: the
// window only writes requests down, so when an error page or a new load is asked for, the script
// itself must go on with the start, commit and finish that would follow. A second test feeds
// failures straight to the error page's HTML and looks for text that must and must not be there.
// Both tests share the two failure makers.
BrowserLoadFailure refused(const std::string& url) {
  return {url, BrowserFailureReason::refused, "Could not connect: Connection refused", {}};
}
BrowserLoadFailure certificate(const std::string& url) {
  // Besides the reason, this failure carries the certificate's fault, from which the error page
  // words its explanation; the other failures here leave that field empty.
  return {url, BrowserFailureReason::certificate,
          "The certificate was refused (unknown authority).",
          CertificateProblem{CertificateProblem::Fault::UnknownAuthority}};
}

// What the loads asked of the window, in order: "loaded <url>", "failed <reason> <url>",
// "error page <url>".
class RecordingWindow final : public BrowserLoads::Window {
 public:
  // Only logs and never calls back into the loads, so each report they receive comes from the
  // script in its written order.
  void showErrorPage(const BrowserLoadFailure& failure) override {
    log.push_back("error page " + failure.url);
  }
  void load(const std::string& url) override { log.push_back("load " + url); }
  void checkCertificate(const std::string& url) override { log.push_back("check " + url); }
  void pageLoaded(const std::string& url) override { log.push_back("loaded " + url); }
  void loadFailed(const BrowserLoadFailure& failure) override {
    log.push_back(std::string("failed ") + browserFailureReasonName(failure.reason) + " " +
                  failure.url);
  }
  std::vector<std::string> log;
};

// One report of the engine's: "start A", "commit A" (plain), "commit-secure A", "fail",
// "fail-certificate", "interrupt", "checked-problem A" and "checked-fine A" (the answers to
// a certificate check), "redirect A", "stop", "finish A".
struct Report {
  // Must be one of the kinds that play compares with; any other text matches no branch and the
  // report is skipped without a failure.
  const char* what;
  std::string url;
};

void play(BrowserLoads& loads, const std::vector<Report>& reports) {
  for (const auto& [what, url] : reports) {
    // A string_view makes the comparisons below go by text; comparing the char pointers would go
    // by address.
    const std::string_view kind = what;
    if (kind == "start") {
      loads.started(url);
    } else if (kind == "commit") {
      // Also used for the error page's own commit, even at an https address. The
      // certificateProblem expected in those rows must therefore come from the failure before it,
      // not from this value.
      loads.committed(url, PageSecurity::plain);
    } else if (kind == "commit-secure") {
      loads.committed(url, PageSecurity::secure);
    } else if (kind == "fail") {
      loads.failed(refused(url));
    } else if (kind == "fail-certificate") {
      loads.failed(certificate(url));
    } else if (kind == "interrupt") {
      // The reason given is network, which the page hears only if the interruption ends as a
      // failure. A first interruption is answered with a certificate check for https, or with
      // another load for http.
      loads.interrupted({url, BrowserFailureReason::network, "Operation was cancelled", {}});
    } else if (kind == "checked-problem") {
      loads.certificateChecked(url,
                               CertificateProblem{CertificateProblem::Fault::UnknownAuthority});
    } else if (kind == "checked-fine") {
      loads.certificateChecked(url, std::nullopt);
    } else if (kind == "redirect") {
      loads.redirected(url);
    } else if (kind == "stop") {
      // Takes no address; the one in the script is there for the reader.
      loads.stopped();
    } else if (kind == "finish") {
      loads.finished(url);
    }
  }
}

// The row names give the cases. What they share is that a finish alone proves nothing: it counts
// as a loaded page only if its load was neither failed, stopped, interrupted nor the error page's
// own.
TEST(BrowserLoadsTest, EachLoadIsReportedOnceAndTheErrorPageIsNoPage) {
  const std::string a = "http://127.0.0.1:8000/room-1";
  const std::string b = "https://menu.venue.example/";
  const std::string c = "http://127.0.0.1:9000/menu";
  // WebKit's own page for a failure, had it been shown, and the error page's load: both
  // end in a finish that is no page having loaded.
  const std::vector<Report> failedAfterA = {{"start", a}, {"commit", a}, {"finish", a},
                                            {"start", c}, {"fail", c},   {"finish", c},
                                            {"start", c}, {"commit", c}, {"finish", c}};
  struct Row {
    const char* what;
    std::vector<Report> reports;
    // Compared whole and in order, so one report too many fails the row just as a missing one
    // does. The failure is told to the page before the error page is asked for.
    std::vector<std::string> log;
    // Address, security and whether the error page is on screen, as they stand after the last
    // report. This follows what was committed, not what was started: with a committed and b
    // started then stopped, it still names a. The last row commits nothing and so expects the
    // empty value.
    BrowserLoads::Shown shown;
  } rows[] = {
      {"a page",
       {{"start", a}, {"commit", a}, {"finish", a}},
       {"loaded " + a},
       {a, PageSecurity::plain, false}},
      {"an https page",
       {{"start", b}, {"commit-secure", b}, {"finish", b}},
       {"loaded " + b},
       {b, PageSecurity::secure, false}},
      {"a redirect: the address it ended at",
       {{"start", a}, {"commit-secure", b}, {"finish", b}},
       {"loaded " + b},
       {b, PageSecurity::secure, false}},
      {"a failure after a page",
       failedAfterA,
       {"loaded " + a, "failed refused " + c, "error page " + c},
       {c, PageSecurity::plain, true}},
      {"a certificate problem: the error page says so",
       {{"start", b},
        {"fail-certificate", b},
        {"finish", b},
        {"start", b},
        {"commit", b},
        {"finish", b}},
       {"failed certificate " + b, "error page " + b},
       {b, PageSecurity::certificateProblem, true}},
      {"a failure once the page had committed",
       {{"start", a},
        {"commit", a},
        {"fail", a},
        {"finish", a},
        {"start", a},
        {"commit", a},
        {"finish", a}},
       {"failed refused " + a, "error page " + a},
       {a, PageSecurity::plain, true}},
      {"a load stopped for a newer one",
       {{"start", a},
        {"stop", a},
        {"finish", a},
        {"start", b},
        {"commit-secure", b},
        {"finish", b}},
       {"loaded " + b},
       {b, PageSecurity::secure, false}},
      {"a stopped load leaves the page on screen",
       {{"start", a}, {"commit", a}, {"finish", a}, {"start", b}, {"stop", b}, {"finish", b}},
       {"loaded " + a},
       {a, PageSecurity::plain, false}},
      {"a newer load before the error page started",
       {{"start", c}, {"fail", c}, {"finish", c}, {"start", a}, {"commit", a}, {"finish", a}},
       {"failed refused " + c, "error page " + c, "loaded " + a},
       {a, PageSecurity::plain, false}},
      {"trying again: the same address loads",
       [&] {
         // A copy, since failedAfterA is used by other rows as well.
         auto reports = failedAfterA;
         // These are the same three reports as the error page's load just before them, at the same
         // address. That load may be taken for the error page only once; this one has to count as
         // a real page and clear the error flag.
         reports.insert(reports.end(), {{"start", c}, {"commit", c}, {"finish", c}});
         return reports;
       }(),
       {"loaded " + a, "failed refused " + c, "error page " + c, "loaded " + c},
       {c, PageSecurity::plain, false}},
      {"trying again: the same address fails again",
       [&] {
         auto reports = failedAfterA;
         // Skipping the first 3 of the 9 reports leaves out the load of a and repeats the other 6:
         // the failure of c and the error page's load. The log therefore gains a second failure
         // and a second error page.
         reports.insert(reports.end(), failedAfterA.begin() + 3, failedAfterA.end());
         return reports;
       }(),
       {"loaded " + a, "failed refused " + c, "error page " + c, "failed refused " + c,
        "error page " + c},
       {c, PageSecurity::plain, true}},
      {"a port of another protocol: the engine's blank document is a failure",
       {{"start", "http://127.0.0.1:25/"},
        {"commit", "about:blank"},
        {"finish", "about:blank"},
        {"start", "http://127.0.0.1:25/"},
        {"commit", "http://127.0.0.1:25/"},
        {"finish", "http://127.0.0.1:25/"}},
       {"failed blocked-port http://127.0.0.1:25/", "error page http://127.0.0.1:25/"},
       {"http://127.0.0.1:25/", PageSecurity::plain, true}},
      {"a page's own blank document is a page",
       {{"start", "about:blank"}, {"commit", "about:blank"}, {"finish", "about:blank"}},
       {"loaded about:blank"},
       {"about:blank", PageSecurity::plain, false}},
      {"an https load the engine interrupted: its certificate checked apart",
       {{"start", b},
        {"interrupt", b},
        {"finish", b},
        {"checked-problem", b},
        {"start", b},
        {"commit", b},
        {"finish", b}},
       {"check " + b, "failed certificate " + b, "error page " + b},
       {b, PageSecurity::certificateProblem, true}},
      {"a good certificate: loaded again; interrupted twice, a failure of the network",
       {{"start", b},
        {"interrupt", b},
        {"finish", b},
        {"checked-fine", b},
        {"start", b},
        {"interrupt", b},
        {"finish", b},
        {"start", b},
        {"commit", b},
        {"finish", b}},
       {"check " + b, "load " + b, "failed network " + b, "error page " + b},
       {b, PageSecurity::plain, true}},
      {"an http load interrupted after a redirect: the address it had reached, again",
       {{"start", a},
        {"redirect", c},
        {"interrupt", c},
        {"finish", c},
        {"start", c},
        {"commit", c},
        {"finish", c}},
       {"load " + c, "loaded " + c},
       {c, PageSecurity::plain, false}},
      {"a check answered once another load started is dropped",
       {{"start", b},
        {"interrupt", b},
        {"finish", b},
        {"start", a},
        {"checked-problem", b},
        {"commit", a},
        {"finish", a}},
       {"check " + b, "loaded " + a},
       {a, PageSecurity::plain, false}},
      {"a superseded load's late interruption loads nothing again",
       {{"start", a}, {"start", b}, {"interrupt", a}, {"commit-secure", b}, {"finish", b}},
       {"loaded " + b},
       {b, PageSecurity::secure, false}},
      {"the error page failing is not shown again",
       {{"start", c}, {"fail", c}, {"finish", c}, {"start", c}, {"fail", c}, {"finish", c}},
       {"failed refused " + c, "error page " + c},
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Both are new for each row, so no address or pending error page carries over. The window
    // comes first because the loads are given it when built, and it is destroyed after them.
    RecordingWindow window;
    BrowserLoads loads(window);
    play(loads, row.reports);
    EXPECT_EQ(window.log, row.log);
    EXPECT_EQ(loads.shown(), row.shown);
  }
}

// The failures are handed over directly, without BrowserLoads. The markup row puts tags in both
// the address and the engine's message, since each ends up in the page.
TEST(BrowserErrorPageTest, SaysWhatFailedWithTheAddressAsTextAndOffersOnlyToTryAgain) {
  struct Row {
    const char* what;
    BrowserLoadFailure failure;
    std::vector<std::string> says;
  } rows[] = {
      {"refused",
       refused("http://127.0.0.1:9000/menu"),
       {"This page could not be opened", "Nothing at 127.0.0.1 accepted"}},
      {"a certificate problem",
       certificate("https://menu.venue.example/"),
       {"menu.venue.example has a certificate problem",
        "The certificate is not signed by an authority this machine trusts.",
        "Only whoever runs menu.venue.example can fix this."}},
      {"an address that is markup",
       {"http://127.0.0.1/<script>alert(1)</script>?a=\"b\"&c",
        BrowserFailureReason::network,
        "<b>bold</b>",
        {}},
       {"http://127.0.0.1/&lt;script&gt;alert(1)&lt;/script&gt;?a=&quot;b&quot;&amp;c",
        "&lt;b&gt;bold&lt;/b&gt;"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string page = browserErrorPageHTML(row.failure);
    for (const auto& text : row.says) {
      // On a miss the whole page is printed, as the fragment alone would not show what was written
      // instead.
      EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
    }
    // Searched without the closing bracket, so a script tag with attributes would be found too. It
    // holds for the page's own markup as well as for the address.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    // One control, and no link or form that would take the person on to the page.
    EXPECT_EQ(page.find("<button"), page.rfind("<button"));
    // The space keeps the search to anchors with attributes and away from other tags beginning
    // with the same letter.
    EXPECT_EQ(page.find("<a "), std::string::npos);
    EXPECT_EQ(page.find("<form"), std::string::npos);
  }
}

}  // namespace
}  // namespace mox
