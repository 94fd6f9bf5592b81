// What a screen reader hears of each picture, from the tree the extension answers: its texts
// and accessibility labels in reading order, and nothing it should not trust.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "Platform/ActivityKit/System/SpokenPresentations.h"

namespace mox {
namespace {

// Feeds whole JSON trees to spokenPresentations and compares the sentence for each presentation
// and the headline. Texts are joined with a comma and a space in tree order, and a label takes
// precedence over the content of its element. Parts of the wrong shape drop out without spoiling
// the rest.
TEST(SpokenPresentationsTest, TextsAndLabelsInReadingOrder) {
  struct Case {
    const char* what;
    const char* tree;
    // Compared as a whole map: a presentation with nothing to say must have no entry, not an empty
    // one.
    std::map<std::string, std::string> descriptions;
    const char* headline;
  };
  // In the first row 0.375 is 37.5 percent, spoken as 38%. The two compact slots become one
  // sentence, leading before trailing. The headline follows the lock screen alone: in the third
  // row the minimal picture says "Quiet" and the headline stays empty.
  const Case cases[] = {
      {"a label stands in for its element; a progress bar adds its value; empty slots are "
       "skipped; the headline leaves the progress out",
       R"({"lockScreen": {"element": "VStack", "children": [
             {"element": "Label", "content": "Booth 3", "systemImage": "waveform"},
             {"element": "VStack", "children": [
               {"element": "Text", "content": "Song"}, null,
               {"element": "Text", "content": "Paused"},
               {"element": "ProgressView", "fractionCompleted": 0.375,
                "accessibilityLabel": "Song progress"}]}]},
           "dynamicIsland": {
             "expanded": [{"position": "leading", "content": {"element": "Image",
                            "systemName": "waveform", "accessibilityLabel": "Karaoke Booth"}},
                          {"position": "trailing", "content": {"element": "Text",
                            "content": "Paused"}}],
             "compactLeading": {"element": "Image", "accessibilityLabel": "Karaoke Booth"},
             "compactTrailing": {"element": "Image", "accessibilityLabel": "Paused"},
             "minimal": {"element": "Image", "accessibilityLabel": "Paused"}}})",
       {{"lockScreen", "Booth 3, Song, Paused, Song progress 38%"},
        {"expanded", "Karaoke Booth, Paused"},
        {"compact", "Karaoke Booth, Paused"},
        {"minimal", "Paused"}},
       "Booth 3, Song, Paused"},
      {"a symbol without a label says nothing; a progress bar without a value says its label",
       R"({"lockScreen": {"element": "VStack", "children": [
             {"element": "Image", "systemName": "clock"},
             {"element": "ProgressView", "fractionCompleted": "half",
              "accessibilityLabel": "Song progress"}]}})",
       {{"lockScreen", "Song progress"}},
       ""},
      {"what is not the expected shape is left out",
       R"({"lockScreen": {"element": "Text", "content": 7},
           "dynamicIsland": {"expanded": "all", "compactLeading": [1, 2],
                             "minimal": {"accessibilityLabel": false, "content": "Quiet"}}})",
       {{"minimal", "Quiet"}},
       ""},
      {"no tree", R"("none")", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SpokenPresentations spoken = spokenPresentations(boost::json::parse(c.tree));
    EXPECT_EQ(spoken.descriptions, c.descriptions);
    EXPECT_EQ(spoken.headline, c.headline);
  }
}

TEST(SpokenPresentationsTest, NestingAndLengthAreBounded) {
  // Nested far deeper than any view of the extension: its innermost text is not reached.
  std::string deep = R"({"lockScreen": )";
  // Twelve stacks around a single text; the second loop closes as many, so the JSON is valid and
  // depth is the one thing wrong with it.
  for (int level = 0; level < 12; ++level) {
    deep += R"({"element": "VStack", "children": [)";
  }
  deep += R"({"element": "Text", "content": "deep"})";
  for (int level = 0; level < 12; ++level) {
    deep += "]}";
  }
  deep += "}";
  // Too much depth costs the text beyond the bound and is not an error.
  EXPECT_TRUE(spokenPresentations(boost::json::parse(deep)).headline.empty());

  // A long title of two-byte letters is cut whole letters short of the bound.
  std::string title;
  // Each letter is two bytes in UTF-8, so the title alone is twice the bound.
  for (size_t i = 0; i < kMaximumSpokenBytes; ++i) {
    title += "é";
  }
  const SpokenPresentations spoken = spokenPresentations(boost::json::parse(
      R"({"lockScreen": {"element": "VStack", "children": [{"element": "Text", "content": "A"},
                         {"element": "Text", "content": ")" +
      title + R"("}]}})"));
  const std::string& said = spoken.descriptions.at("lockScreen");
  EXPECT_LE(said.size(), kMaximumSpokenBytes);
  // Together with the check above this leaves a window of four sizes, so the text is cut at the
  // bound and not dropped whole.
  EXPECT_GT(said.size(), kMaximumSpokenBytes - 4);
  EXPECT_EQ(said.substr(0, 5), "A, \xC3\xA9");
  // The leading "A, " is three bytes and every whole letter adds two, so the size is odd. A cut
  // through the middle of a letter would make it even.
  EXPECT_EQ(said.size() % 2, 1U);  // "A, " and whole two-byte letters
}

}  // namespace
}  // namespace mox
