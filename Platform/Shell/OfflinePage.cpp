/*
 * Builds the offline page as one string by filling the @...@ tokens of a fixed template. Text
 * values pass through escapeHTML before replaceAll puts them in, and the order of the replacements
 * matters because each one scans the whole page again.
 */
#include "Platform/Shell/OfflinePage.h"

namespace mox {

namespace {

// Works in a single pass over the input, so the ampersand of an entity just written is not escaped
// again: "a<b&c" becomes "a&lt;b&amp;c". Both quote characters are covered too, which keeps the
// result usable inside an attribute value.
std::string escapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>@TITLE@</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center; background: #14121f;
         color: #f4f1ff; font: 18px/1.5 system-ui, sans-serif; text-align: center; }
  main { max-width: 32em; padding: 2em; }
  h1 { font-size: 1.6em; margin: 0 0 .5em; }
  .address { color: #a59fc4; font-size: .8em; word-break: break-all; }
  button { margin-top: 1.5em; font: inherit; padding: .6em 1.6em; border: 0; border-radius: 2em;
           background: #8d6bff; color: #fff; cursor: pointer; }
</style></head>
<body><main>
<h1>@TITLE@</h1>
<p>The app cannot reach its page right now. It keeps trying by itself and comes back as
soon as the page can be loaded.</p>
<p id="next">Next try in <span id="seconds">@SECONDS@</span> s.</p>
<p class="address">@URL@</p>
<button id="retry" type="button">Try again now</button>
</main>
<script>
  let left = @SECONDS@;
  const seconds = document.getElementById('seconds');
  setInterval(() => { if (left > 0) seconds.textContent = String(--left); }, 1000);
  document.getElementById('retry').addEventListener('click', () => location.reload());
</script>
</body></html>
)HTML";

std::string replaceAll(std::string text, std::string_view token, std::string_view value) {
  // The search resumes behind the inserted value, so a value that contains its own token cannot
  // make the loop run forever. The token must not be empty.
  for (size_t at = text.find(token); at != std::string::npos;
       at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
  return text;
}

}  // namespace

std::string offlinePageHTML(std::string_view failedURL, long retrySeconds) {
  std::string page(kPage);
  page = replaceAll(std::move(page), "@TITLE@", escapeHTML(kOfflinePageTitle));
  // Fills both the visible text and the script's starting value, where the number stands as a bare
  // literal.
  page = replaceAll(std::move(page), "@SECONDS@", std::to_string(retrySeconds));
  // The URL goes in last: a failed address that happens to contain "@SECONDS@" is then shown as it
  // is and not filled in.
  return replaceAll(std::move(page), "@URL@", escapeHTML(failedURL));
}

}  // namespace mox
