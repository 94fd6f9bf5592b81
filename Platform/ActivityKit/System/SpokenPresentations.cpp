/*
 * Turns a JSON tree of views into one line of text per presentation, plus a headline. For each
 * presentation, collect() walks the views and appends phrases in order, and joined() puts them
 * together within the byte limit. Phrases keep a progress mark until they are joined, so the same
 * list can give the lock screen's full description and its headline without progress. Values of an
 * unexpected type are skipped, not reported.
 */
#include "Platform/ActivityKit/System/SpokenPresentations.h"

#include <boost/json/object.hpp>
#include <cmath>
#include <string_view>
#include <vector>

namespace mox {

namespace {

namespace json = boost::json;

// Deeper trees are not the extension's: its views nest three levels (and the answer's parser
// refuses JSON nested more than 32 deep).
constexpr int kMaximumDepth = 8;

// Kept apart from its neighbours until joined(), which can then drop progress phrases without
// searching the text.
struct Phrase {
  std::string text;
  bool progress = false;  // changes every few seconds; not part of the headline
};

// Null stands for both a missing key and a value that is not a string, so callers need only one
// test.
const json::string* stringAt(const json::object& object, std::string_view key) {
  const json::value* found = object.if_contains(key);
  return found != nullptr ? found->if_string() : nullptr;
}

// Rounds to a whole percent: 0.426 becomes 42.6 and then "43%". An empty result means there is no
// usable number, and the caller then adds nothing to the label.
std::string percent(const json::object& view) {
  const json::value* fraction = view.if_contains("fractionCompleted");
  if (fraction == nullptr || !fraction->is_number()) {
    return {};
  }
  const double value = fraction->to_number<double>();
  if (!std::isfinite(value)) {
    return {};
  }
  return std::to_string(std::lround(value * 100)) + "%";
}

// The element's phrases, in reading order: its accessibility label when it has one (with
// the value of a progress bar), else its text, else its children's.
void collect(const json::value& node, int depth, std::vector<Phrase>& phrases) {
  const json::object* view = node.if_object();
  // The top view has depth 0, so views at depths 0 to 8 are read and anything deeper is dropped.
  // This also bounds the recursion.
  if (view == nullptr || depth > kMaximumDepth) {
    return;
  }
  const json::string* element = stringAt(*view, "element");
  const bool isProgress = element != nullptr && *element == "ProgressView";
  if (const json::string* label = stringAt(*view, "accessibilityLabel")) {
    std::string text(*label);
    if (isProgress) {
      if (std::string value = percent(*view); !value.empty()) {
        text += " " + value;
      }
    }
    phrases.push_back({std::move(text), isProgress});
    // A label stands for the whole element, so its content and children are not read; otherwise
    // the same thing could be spoken twice.
    return;
  }
  if (const json::string* content = stringAt(*view, "content")) {
    phrases.push_back({std::string(*content), false});
    return;
  }
  if (const json::value* children = view->if_contains("children")) {
    if (const json::array* list = children->if_array()) {
      for (const json::value& child : *list) {
        collect(child, depth + 1, phrases);
      }
    }
  }
}

// Cut at kMaximumSpokenBytes without splitting a UTF-8 sequence.
std::string bounded(std::string text) {
  if (text.size() <= kMaximumSpokenBytes) {
    return text;
  }
  size_t end = kMaximumSpokenBytes;
  // text[end] is the first byte to be cut. While it is a continuation byte (10xxxxxx), the cut
  // would fall inside a character, so it moves back. With a three-byte character at 1999 to 2001,
  // end goes from 2000 to 1999 and the whole character is dropped.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  text.resize(end);
  return text;
}

std::string joined(const std::vector<Phrase>& phrases, bool withProgress) {
  std::string text;
  for (const Phrase& phrase : phrases) {
    // Skipped before the separator is added, so "Ride", "Trip 43%" (progress) and "5 min" give
    // "Ride, 5 min" when progress is left out.
    if (phrase.text.empty() || (phrase.progress && !withProgress)) {
      continue;
    }
    if (!text.empty()) {
      text += ", ";
    }
    text += phrase.text;
    // Later phrases could not survive the cut in bounded(), so a very long list is not built up in
    // full.
    if (text.size() > kMaximumSpokenBytes) {
      break;
    }
  }
  return bounded(std::move(text));
}

}  // namespace

SpokenPresentations spokenPresentations(const json::value& tree) {
  SpokenPresentations spoken;
  const json::object* root = tree.if_object();
  if (root == nullptr) {
    return spoken;
  }
  // Stores the description and also returns the phrases, which the headline needs again. Null
  // views are allowed, so lookups can be passed in without testing them first.
  const auto describe = [&](const char* name, const std::vector<const json::value*>& views) {
    std::vector<Phrase> phrases;
    for (const json::value* view : views) {
      if (view != nullptr) {
        collect(*view, 0, phrases);
      }
    }
    if (!phrases.empty()) {
      spoken.descriptions[name] = joined(phrases, true);
    }
    return phrases;
  };
  spoken.headline = joined(describe("lockScreen", {root->if_contains("lockScreen")}), false);

  const json::value* islandValue = root->if_contains("dynamicIsland");
  const json::object* island = islandValue != nullptr ? islandValue->if_object() : nullptr;
  if (island == nullptr) {
    // The lock screen's description and headline are already set and are returned without the
    // island.
    return spoken;
  }
  std::vector<const json::value*> expanded;
  if (const json::value* regions = island->if_contains("expanded")) {
    if (const json::array* list = regions->if_array()) {
      for (const json::value& region : *list) {
        if (const json::object* object = region.if_object()) {
          // A region wraps its view in "content"; when that is missing, a null goes into the list
          // and describe() passes over it.
          expanded.push_back(object->if_contains("content"));
        }
      }
    }
  }
  describe("expanded", expanded);
  // Both sides form one description, the leading one first; if one is missing, the other is still
  // described.
  describe("compact",
           {island->if_contains("compactLeading"), island->if_contains("compactTrailing")});
  describe("minimal", {island->if_contains("minimal")});
  return spoken;
}

}  // namespace mox
