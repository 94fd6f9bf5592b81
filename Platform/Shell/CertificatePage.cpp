#include "Platform/Shell/CertificatePage.h"

#include <boost/url/parse.hpp>

#include "Platform/Shell/PageTemplate.h"

namespace mox {

namespace {

// The offline page's look, so that a person sees the same app, with the problem in a
// warning colour: this page does not go away by itself.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="@LANG@" dir="@DIR@"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>@TITLE@</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center; background: #14121f;
         color: #f4f1ff; font: 18px/1.5 system-ui, sans-serif; text-align: center; }
  main { max-width: 34em; padding: 2em; }
  h1 { font-size: 1.6em; margin: 0 0 .5em; }
  .problem { color: #ffcf7a; }
  .address { color: #a59fc4; font-size: .8em; word-break: break-all; }
  button { margin-top: 1.5em; font: inherit; padding: .6em 1.6em; border: 0; border-radius: 2em;
           background: #8d6bff; color: #fff; cursor: pointer; }
</style></head>
<body><main>
<h1>@TITLE@</h1>
<p id="refused">@REFUSED@</p>
<p id="problem" class="problem">@PROBLEM@</p>
<p id="who">@WHO@</p>
<p class="address" dir="ltr">@URL@</p>
<button id="retry" type="button">@RETRY@</button>
</main>
<script>
  document.getElementById('retry').addEventListener('click', () => location.reload());
</script>
</body></html>
)HTML";

std::string hostOf(std::string_view url) {
  // The host is all that is read: a query or fragment that is not strictly valid (the
  // engine may report one as it was typed) does not hide it.
  auto parsed = boost::urls::parse_uri(url.substr(0, url.find_first_of("?#")));
  if (!parsed || !parsed->has_authority()) {
    return std::string(url);
  }
  return std::string(parsed->encoded_host());
}

}  // namespace

std::string certificatePageHTML(std::string_view failedURL, const CertificateProblem& problem) {
  const std::string host = hostOf(failedURL);
  return fillTemplate(
      kPage, {{"LANG", escapeHTML(localizationLanguage())},
              {"DIR", localizationIsRightToLeft() ? "rtl" : "ltr"},
              {"TITLE", escapeHTML(tr(kCertificatePageTitle))},
              {"REFUSED", escapeHTML(tr("The app did not load its page from {host}: this machine "
                                        "cannot confirm that the server there is the venue's.",
                                        {{"host", host}}))},
              {"PROBLEM", escapeHTML(problem.explanation())},
              {"WHO", escapeHTML(tr("The network is working: the server's certificate is the "
                                    "problem. The venue's IT has to fix the certificate, or make "
                                    "this machine trust the venue's own certificate authority. The "
                                    "app does not try again by itself."))},
              {"URL", escapeHTML(failedURL)},
              {"RETRY", escapeHTML(tr("Try again"))}});
}

}  // namespace mox
