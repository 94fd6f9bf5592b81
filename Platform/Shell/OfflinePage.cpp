#include "Platform/Shell/OfflinePage.h"

#include "Platform/Foundation/Localization.h"
#include "Platform/Shell/PageTemplate.h"

namespace mox {

namespace {

// The countdown a person sees is hidden from screen readers: a number read out every
// second drowns everything else. The polite live region below says when the next try comes
// once, as the page appears, and changes again only when that try starts.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="@LANG@" dir="@DIR@"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>@TITLE@</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center; background: #14121f;
         color: #f4f1ff; font: 18px/1.5 system-ui, sans-serif; text-align: center; }
  main { max-width: 32em; padding: 2em; }
  h1 { font-size: 1.6em; margin: 0 0 .5em; }
  .address { color: #a59fc4; font-size: .8em; word-break: break-all; }
  .spoken { position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0);
            white-space: nowrap; }
  button { margin-top: 1.5em; font: inherit; padding: .6em 1.6em; border: 0; border-radius: 2em;
           background: #8d6bff; color: #fff; cursor: pointer; }
</style></head>
<body><main>
<h1>@TITLE@</h1>
<p>@EXPLANATION@</p>
<p id="next" aria-hidden="true">@NEXT@</p>
<p id="live" class="spoken" role="status" aria-live="polite" data-now="@NOW@">@LIVE@</p>
<p class="address" dir="ltr">@URL@</p>
<button id="retry" type="button">@RETRY@</button>
</main>
<script>
  let left = @SECONDS@;
  const seconds = document.getElementById('seconds');
  const live = document.getElementById('live');
  const timer = setInterval(() => {
    if (left > 0) seconds.textContent = String(--left);
    if (left === 0) { live.textContent = live.dataset.now; clearInterval(timer); }
  }, 1000);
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
  const std::string seconds = std::to_string(retrySeconds);
  // The number a person sees counts down in place; the sentence around it is translated
  // with a marker where the number goes.
  const std::string next =
      replaceAll(escapeHTML(tr("Next try in {seconds} s.", {{"seconds", "@COUNT@"}})), "@COUNT@",
                 "<span id=\"seconds\">" + seconds + "</span>");
  const auto count = static_cast<unsigned long>(retrySeconds < 0 ? 0 : retrySeconds);
  return fillTemplate(
      kPage,
      {{"LANG", escapeHTML(localizationLanguage())},
       {"DIR", localizationIsRightToLeft() ? "rtl" : "ltr"},
       {"TITLE", escapeHTML(tr(kOfflinePageTitle))},
       {"EXPLANATION", escapeHTML(tr("The app cannot reach its page right now. It keeps trying by "
                                     "itself and comes back as soon as the page can be loaded."))},
       {"NEXT", next},
       {"LIVE", escapeHTML(trn("The app tries again by itself in {n} second.",
                               "The app tries again by itself in {n} seconds.", count))},
       {"NOW", escapeHTML(tr("Trying again now."))},
       {"URL", escapeHTML(failedURL)},
       {"RETRY", escapeHTML(tr("Try again now"))},
       {"SECONDS", seconds}});
}

}  // namespace mox
