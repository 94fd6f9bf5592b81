#pragma once
// The title of the app's window, which follows its page's title: "Mox — <title>", so that the
// window list, the task switcher and a screen reader name what the person is on. The page
// is not trusted with the window's chrome: its title loses control and direction-override
// characters, runs of white space become one blank, and it is cut to a bound; an empty title
// leaves "Mox".
#include <string>
#include <string_view>

namespace mox {

// At most this many characters of the page's title are shown; a longer one ends in "…".
inline constexpr size_t kMaximumPageTitleCharacters = 80;

std::string windowTitle(std::string_view pageTitle);

}  // namespace mox
