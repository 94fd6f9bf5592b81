#pragma once
// Live Activities as an app sees them: ask whether they are allowed, read the running
// ones, request, update and end them. The system (ActivitySystem.h) owns the activities;
// an Activity value is only a handle, and the list is read afresh on every call.
//
//   if (ActivityAuthorizationInfo().areActivitiesEnabled()) ...
//   for (const auto& activity : Activity<Attributes>::activities()) ...
//   co_await activity.update(ActivityContent(state, staleDate, 0));     // in a MainTask
//   co_await activity.end(std::nullopt, ActivityUIDismissalPolicy::immediate);
//
// Attributes is a record with encode() -> boost::json::value and a static decode(json)
// giving a std::variant holding the record or an error, and the same for its nested
// ContentState. The system keeps only these codings, so what crosses to the widget
// extension is exactly the record's keyed coding.
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/ActivityKit/ActivitySystem.h"
#include "Platform/ActivityKit/PlatformVersion.h"
#include "Platform/Dispatch/MainTask.h"
#include "Platform/Foundation/Date.h"

namespace mox {

// Whether the user allows the app's Live Activities. Each call reads the current setting.
class ActivityAuthorizationInfo {
 public:
  bool areActivitiesEnabled() const {
    return ActivitySystem::shared()->settings().areActivitiesEnabled();
  }
};

// One content of an activity: the state to show, when it goes out of date, and how it
// ranks against the app's other activities.
template <class State>
struct ActivityContent {
  ActivityContent(State contentState, std::optional<Date> stale, double relevance = 0)
      : state(std::move(contentState)), staleDate(stale), relevanceScore(relevance) {}

  State state;
  std::optional<Date> staleDate;
  double relevanceScore;
};

// The name under which the system files activities of one attributes type.
template <class Attributes>
std::string activityTypeName() {
  return typeid(Attributes).name();
}

template <class Attributes>
class Activity;

// The outcome of Activity::request: the new activity, or why there is none.
template <class Attributes>
class ActivityRequestResult {
 public:
  ActivityRequestResult(Activity<Attributes> activity) : outcome_(std::move(activity)) {}
  ActivityRequestResult(ActivityAuthorizationError error) : outcome_(error) {}

  explicit operator bool() const { return outcome_.index() == 0; }
  // REQUIRES: *this.
  const Activity<Attributes>& activity() const { return std::get<0>(outcome_); }
  // REQUIRES: !*this.
  ActivityAuthorizationError error() const { return std::get<1>(outcome_); }

 private:
  std::variant<Activity<Attributes>, ActivityAuthorizationError> outcome_;
};

template <class Attributes>
class Activity {
 public:
  using ContentState = typename Attributes::ContentState;
  using Content = ActivityContent<ContentState>;

  // The running activities of this attributes type (active or stale), in request order.
  static std::vector<Activity> activities() {
    auto system = ActivitySystem::shared();
    std::vector<Activity> out;
    for (auto& snapshot : system->running(activityTypeName<Attributes>())) {
      // The system only stores codings it made from this type; one that does not decode
      // cannot be handed out as an activity of it.
      if (auto attributes = decode<Attributes>(snapshot.attributesJSON)) {
        out.push_back(Activity(system, std::move(snapshot.id), std::move(*attributes)));
      }
    }
    return out;
  }

  // Starts an activity. Fails when Live Activities are unsupported or switched off, when
  // the app is not in the foreground, when a push type is asked for, when the encoded
  // content state is over the size limit, or when the app runs the most activities allowed.
  static ActivityRequestResult<Attributes> request(const Attributes& attributes,
                                                   const Content& content,
                                                   std::optional<PushType> pushType) {
    auto system = ActivitySystem::shared();
    auto outcome =
        system->request(activityTypeName<Attributes>(), boost::json::serialize(attributes.encode()),
                        store(content), pushType);
    if (auto* error = std::get_if<ActivityAuthorizationError>(&outcome)) {
      return *error;
    }
    return Activity(std::move(system), std::move(std::get<std::string>(outcome)), attributes);
  }

  const std::string& id() const { return id_; }
  const Attributes& attributes() const { return attributes_; }

  // The current content; nothing once the activity is gone.
  std::optional<Content> content() const {
    auto snapshot = system_->find(id_);
    if (!snapshot) {
      return std::nullopt;
    }
    auto state = decode<ContentState>(snapshot->content.stateJSON);
    if (!state) {
      return std::nullopt;
    }
    return Content(std::move(*state), snapshot->content.staleDate,
                   snapshot->content.relevanceScore);
  }

  ActivityState activityState() const {
    auto snapshot = system_->find(id_);
    return snapshot ? snapshot->state : ActivityState::dismissed;
  }

  // Replaces the content. Awaited in a MainTask; resumes on the main queue once the
  // system has applied it (or dropped it: the activity ended, or the content is too large).
  CompletionAwaiter update(Content content) const {
    return CompletionAwaiter(
        [system = system_, id = id_, stored = store(content)](CompletionAwaiter::Completion done) {
          system->update(id, stored, std::move(done));
        });
  }

  // Ends the activity, with final content or keeping its last, and takes it off screen
  // by `policy`. Awaited in a MainTask; resumes on the main queue once it has ended.
  CompletionAwaiter end(std::optional<Content> content, ActivityUIDismissalPolicy policy) const {
    std::optional<ActivitySystem::Content> stored;
    if (content) {
      stored = store(*content);
    }
    return CompletionAwaiter([system = system_, id = id_, stored = std::move(stored),
                              policy](CompletionAwaiter::Completion done) {
      system->end(id, stored, policy, std::move(done));
    });
  }

 private:
  Activity(std::shared_ptr<ActivitySystem> system, std::string id, Attributes attributes)
      : system_(std::move(system)), id_(std::move(id)), attributes_(std::move(attributes)) {}

  static ActivitySystem::Content store(const Content& content) {
    return {boost::json::serialize(content.state.encode()), content.staleDate,
            content.relevanceScore};
  }

  template <class Record>
  static std::optional<Record> decode(const std::string& text) {
    boost::system::error_code error;
    const boost::json::value json = boost::json::parse(text, error);
    if (error) {
      return std::nullopt;
    }
    auto decoded = Record::decode(json);
    if (auto* record = std::get_if<Record>(&decoded)) {
      return std::move(*record);
    }
    return std::nullopt;
  }

  std::shared_ptr<ActivitySystem> system_;
  std::string id_;
  Attributes attributes_;
};

}  // namespace mox
