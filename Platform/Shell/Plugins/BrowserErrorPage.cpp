/*
 * Turns a failed load into one complete HTML document. The failure's reason picks the title and
 * the explanation and decides whether the problem line has text, while its address supplies the
 * host or port those sentences name. Sentences are translated with raw values in them, then
 * escaped as a whole, and only then put into the fixed template. Nothing is kept between calls.
 */
#include "Platform/Shell/Plugins/BrowserErrorPage.h"

#include <string_view>

#include "Platform/Configuration/URIParsing.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Shell/PageTemplate.h"

namespace mox {

namespace {

// Light, as the pages a browser shows mostly are, and unlike the app's own dark pages: this
// is about a site, not the app. The inline handler is the only script: the page stands
// under the failed address, so "Try again" reloads it.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="@LANG@" dir="@DIR@"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>@TITLE@</title>
<style>
  body { margin: 0; padding: 3em 2em; background: #f6f5f8; color: #1d1b24;
         font: 17px/1.5 system-ui, sans-serif; }
  main { max-width: 36em; margin: 0 auto; }
  h1 { font-size: 1.5em; margin: 0 0 .6em; }
  .problem { color: #a3320b; font-weight: 600; }
  .detail, .address { color: #5e5a6b; font-size: .85em; word-break: break-all; }
  button { margin-top: 1.2em; font: inherit; padding: .5em 1.4em; border: 0;
           border-radius: 2em; background: #5b3fd1; color: #fff; cursor: pointer; }
</style></head>
<body><main>
<h1>@TITLE@</h1>
<p class="problem">@PROBLEM@</p>
<p>@EXPLANATION@</p>
<p class="address" dir="ltr">@URL@</p>
<p class="detail" dir="ltr">@DETAIL@</p>
<button id="retry" type="button" onclick="location.reload()">@RETRY@</button>
</main></body></html>
)HTML";

// What a person is told went wrong.
std::string explanation(const BrowserLoadFailure& failure, const std::string& host) {
  // The sentences returned here are plain text with the host or port unescaped, so the caller has
  // to escape the result before it goes into the page.
  switch (failure.reason) {
    case BrowserFailureReason::refused:
      return tr(
          "Nothing at {host} accepted the connection: the site may be down, or the "
          "address may be wrong.",
          {{"host", host}});
    case BrowserFailureReason::hostNotFound:
      return tr(
          "No site called {host} could be found: the address may be wrong, or the "
          "network may be down.",
          {{"host", host}});
    case BrowserFailureReason::timeout:
      return tr("{host} did not answer in time: the site or the network may be busy.",
                {{"host", host}});
    // This tells only what a bad certificate means for the person; what is wrong with this one
    // stands in the problem line, filled from the failure's certificate.
    case BrowserFailureReason::certificate:
      return tr(
          "The page was not opened: without a valid certificate nothing proves that "
          "this is really {host}, and what it shows or is sent could be read or "
          "changed on the way. Only whoever runs {host} can fix this.",
          {{"host", host}});
    // This sentence needs the port, which the host passed in does not carry, so the address is
    // parsed again. An address with an explicit port 25 gives "25"; one that names no port or does
    // not parse gives an empty string.
    case BrowserFailureReason::blockedPort: {
      auto parsed = parseURI(failure.url);
      return tr(
          "The browser does not connect to port {port}: it belongs to another kind of "
          "service than web pages, so the site has to use another port.",
          {{"port", parsed ? std::string(parsed->port()) : std::string()}});
    }
    // Leaves the switch for the general sentence below, which names no host.
    case BrowserFailureReason::network:
      break;
  }
  return tr("The network failed while the page was loading.");
}

}  // namespace

std::string browserErrorPageHTML(const BrowserLoadFailure& failure) {
  auto parsed = parseURI(failure.url);
  // The host comes without its port, in its percent-encoded form. An address that does not parse
  // is used whole, so the sentences still name something.
  const std::string host = parsed ? std::string(parsed->encoded_host()) : failure.url;
  // One value fills both the tab's title and the heading, since the template names TITLE twice.
  const std::string title = failure.reason == BrowserFailureReason::certificate
                                ? tr("{host} has a certificate problem", {{"host", host}})
                                : tr("This page could not be opened");
  // The engine's own sentence stays as it said it: it is what a developer searches for.
  return fillTemplate(kPage, {{"LANG", escapeHTML(localizationLanguage())},
                              {"DIR", localizationIsRightToLeft() ? "rtl" : "ltr"},
                              {"TITLE", escapeHTML(title)},
                              {"PROBLEM", failure.reason == BrowserFailureReason::certificate
                                              ? escapeHTML(failure.certificate.explanation())
                                              : std::string()},
                              {"EXPLANATION", escapeHTML(explanation(failure, host))},
                              {"URL", escapeHTML(failure.url)},
                              {"DETAIL", escapeHTML(failure.message)},
                              {"RETRY", escapeHTML(tr("Try again"))}});
}

}  // namespace mox
