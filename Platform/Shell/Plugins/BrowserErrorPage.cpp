#include "Platform/Shell/Plugins/BrowserErrorPage.h"

#include <string_view>

#include "Platform/Configuration/URIParsing.h"
#include "Platform/Foundation/Localization.h"

namespace mox {

namespace {

std::string escapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// What a person is told went wrong.
std::string explanation(const BrowserLoadFailure& failure, const std::string& host) {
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
    case BrowserFailureReason::certificate:
      return failure.certificate.explanation() + " " +
             tr("The page was not opened: without a valid certificate nothing proves that "
                "this is really {host}, and what it shows or is sent could be read or "
                "changed on the way. Only whoever runs {host} can fix this.",
                {{"host", host}});
    case BrowserFailureReason::blockedPort: {
      auto parsed = parseURI(failure.url);
      return tr(
          "The browser does not connect to port {port}: it belongs to another kind of "
          "service than web pages, so the site has to use another port.",
          {{"port", parsed ? std::string(parsed->port()) : std::string()}});
    }
    case BrowserFailureReason::network:
      break;
  }
  return tr("The network failed while the page was loading.");
}

}  // namespace

std::string browserErrorPageHTML(const BrowserLoadFailure& failure) {
  auto parsed = parseURI(failure.url);
  const std::string host = parsed ? std::string(parsed->encoded_host()) : failure.url;
  const std::string title =
      escapeText(failure.reason == BrowserFailureReason::certificate
                     ? tr("{host} has a certificate problem", {{"host", host}})
                     : tr("This page could not be opened"));
  // The engine's own sentence stays as it said it: it is what a developer searches for.
  // "Try again" reloads the failed address, which this page stands under.
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>" +
         title +
         "</title>\n"
         "<style>\n"
         "  body { margin: 0; padding: 3em 2em; background: #f6f5f8; color: #1d1b24;\n"
         "         font: 17px/1.5 system-ui, sans-serif; }\n"
         "  main { max-width: 36em; margin: 0 auto; }\n"
         "  h1 { font-size: 1.5em; margin: 0 0 .6em; }\n"
         "  .detail, .address { color: #5e5a6b; font-size: .85em; word-break: break-all; }\n"
         "  button { margin-top: 1.2em; font: inherit; padding: .5em 1.4em; border: 0;\n"
         "           border-radius: 2em; background: #5b3fd1; color: #fff; cursor: pointer; }\n"
         "</style></head>\n"
         "<body><main>\n"
         "<h1>" +
         title +
         "</h1>\n"
         "<p>" +
         escapeText(explanation(failure, host)) +
         "</p>\n"
         "<p class=\"address\" dir=\"ltr\">" +
         escapeText(failure.url) +
         "</p>\n"
         "<p class=\"detail\" dir=\"ltr\">" +
         escapeText(failure.message) +
         "</p>\n"
         "<button type=\"button\" id=\"retry\" onclick=\"location.reload()\">" +
         escapeText(tr("Try again")) +
         "</button>\n"
         "</main></body></html>\n";
}

}  // namespace mox
