#include "Platform/ActivityKit/System/WidgetExtensionProcess.h"

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace mox {

namespace fs = std::filesystem;

struct WidgetExtensionProcess::Child {
  GSubprocess* process = nullptr;
  GOutputStream* input = nullptr;
  GInputStream* output = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  guint timer = 0;  // the request timeout

  ~Child() {
    g_cancellable_cancel(cancellable);
    if (timer != 0) g_source_remove(timer);
    if (input != nullptr) {
      // Closing its input ends a well-behaved extension: it serves until input ends.
      g_output_stream_close(input, nullptr, nullptr);
    }
    if (process != nullptr) {
      // The extension leads a process group of its own: it goes with everything it
      // started, at once. (GSubprocess would send its signal later, from another thread,
      // which a program that ends right after never gets to.) No identifier: reaped already.
      if (const char* id = g_subprocess_get_identifier(process)) {
        ::kill(-static_cast<pid_t>(std::atoi(id)), SIGKILL);
      }
      g_object_unref(process);
    }
    g_object_unref(cancellable);
  }
};

namespace {

constexpr std::array<const char*, 4> kPresentations{"lockScreen", "expanded", "compact",
                                                    "minimal"};
constexpr size_t kReadChunk = 64 << 10;

// What a pending read or timer needs: its owner, and which child it was for.
struct Pending {
  std::weak_ptr<WidgetExtensionProcess> owner;
  uint64_t child = 0;
  std::array<char, kReadChunk> buffer{};
};

// Activity ids come from the system, but they name folders: keep them to one plain
// path component whatever they hold.
std::string safeComponent(const std::string& id) {
  std::string out;
  for (char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    out.push_back(plain ? c : '_');
  }
  return out.empty() ? std::string("_") : out;
}

std::string executableFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string();
}

guint timeoutAfter(double seconds, std::unique_ptr<Pending> pending, GSourceFunc fire) {
  const auto milliseconds = static_cast<guint>(std::max(1.0, std::ceil(seconds * 1000)));
  return g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, fire, pending.release(),
                            [](gpointer data) { delete static_cast<Pending*>(data); });
}

}  // namespace

WidgetExtensionProcess::WidgetExtensionProcess(Options options) : options_(std::move(options)) {
  // Writing to an extension that just died must fail with EPIPE, not end the app.
  std::signal(SIGPIPE, SIG_IGN);
  if (options_.pictureRoot.empty()) return;
  PrivateFolderOrError root = PrivateFolder::open(options_.pictureRoot);
  if (auto* folder = std::get_if<PrivateFolder>(&root)) {
    // Pictures of an earlier run show activities that no longer exist.
    folder->clear();
    pictures_ = std::move(*folder);
  } else {
    std::fprintf(stderr, "mox: Live Activities are not drawn: %s\n",
                 std::get<std::string>(root).c_str());
  }
}

WidgetExtensionProcess::~WidgetExtensionProcess() = default;

std::string WidgetExtensionProcess::defaultProgram() {
  if (const char* configured = std::getenv("MOX_GLIMMER"); configured != nullptr && *configured) {
    return configured;
  }
  const fs::path here = executableFolder();
  // Beside the app, where an installation puts its helpers (<prefix>/libexec/mox), or in
  // a build tree.
  for (const fs::path& candidate : {here / "Glimmer", here.parent_path() / "libexec" / "mox" / "Glimmer",
                                    here.parent_path() / "Glimmer" / "Glimmer"}) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return "Glimmer";
}

std::string WidgetExtensionProcess::defaultPictureRoot() {
  PrivateFolderOrError runtime = PrivateFolder::forRuntimeFiles("mox");
  if (const auto* why = std::get_if<std::string>(&runtime)) {
    std::fprintf(stderr, "mox: no private folder for Live Activity pictures: %s\n", why->c_str());
    return {};
  }
  PrivateFolderOrError activities = std::get<PrivateFolder>(runtime).folder("activities");
  if (const auto* why = std::get_if<std::string>(&activities)) {
    std::fprintf(stderr, "mox: no private folder for Live Activity pictures: %s\n", why->c_str());
    return {};
  }
  return std::get<PrivateFolder>(activities).path().string();
}

void WidgetExtensionProcess::addObserver(Observer observer) {
  observers_.push_back(std::move(observer));
}

std::string WidgetExtensionProcess::folderOf(const std::string& id) const {
  return (fs::path(options_.pictureRoot) / safeComponent(id)).string();
}

void WidgetExtensionProcess::activityNeedsDrawing(const std::string& id,
                                                  const std::string& attributesJSON,
                                                  const std::string& contentStateJSON,
                                                  bool isStale) {
  onScreen_.insert(id);
  if (!pictures_ || !givenUp_.empty()) {
    notify({id, isStale, {}, pictures_ ? givenUp_ : "there is no private folder for pictures"});
    return;
  }
  boost::json::object request;
  request["id"] = id;
  boost::system::error_code error;
  request["attributes"] = boost::json::parse(attributesJSON, error);
  if (error) {
    std::fprintf(stderr, "mox: activity %s has attributes that are not JSON; not drawn\n",
                 id.c_str());
    return;
  }
  request["state"] = boost::json::parse(contentStateJSON, error);
  if (error) {
    std::fprintf(stderr, "mox: activity %s has a content state that is not JSON; not drawn\n",
                 id.c_str());
    return;
  }
  request["isStale"] = isStale;
  request["output"] = folderOf(id);

  std::erase(removedWhileInFlight_, id);
  if (newest_.find(id) == newest_.end()) {
    waiting_.push_back(id);
  }
  newest_[id] = Request{id, boost::json::serialize(request) + "\n", isStale, false};
  sendNext();
}

void WidgetExtensionProcess::activityRemoved(const std::string& id) {
  onScreen_.erase(id);
  if (newest_.erase(id) > 0) {
    std::erase(waiting_, id);
  }
  if (inFlight_ && inFlight_->id == id) {
    removedWhileInFlight_.push_back(id);  // its pictures are being written right now
  } else if (pictures_) {
    pictures_->remove(safeComponent(id));
  }
  notify(ActivityPictures{id, false, {}, {}});
}

bool WidgetExtensionProcess::startChild() {
  GError* error = nullptr;
  const char* argv[] = {options_.program.c_str(), "--serve", nullptr};
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE));
  g_subprocess_launcher_set_child_setup(
      launcher, [](gpointer) { ::setpgid(0, 0); }, nullptr, nullptr);
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv, &error);
  g_object_unref(launcher);
  if (process == nullptr) {
    std::fprintf(stderr, "mox: cannot start the widget extension %s: %s\n",
                 options_.program.c_str(), error->message);
    g_error_free(error);
    return false;
  }
  child_ = std::make_unique<Child>();
  child_->process = process;
  child_->input = g_subprocess_get_stdin_pipe(process);
  child_->output = g_subprocess_get_stdout_pipe(process);
  ++children_;
  pending_.clear();
  readMore();
  return true;
}

void WidgetExtensionProcess::sendNext() {
  while (!inFlight_ && !waiting_.empty() && !restartPending_ && givenUp_.empty()) {
    const std::string id = waiting_.front();
    waiting_.pop_front();
    inFlight_ = std::move(newest_.at(id));
    newest_.erase(id);

    if (inFlight_->line.size() > kMaximumRequestBytes) {
      std::fprintf(stderr, "mox: activity %s is too large to be drawn\n", id.c_str());
      inFlight_.reset();
      continue;
    }
    const PrivateFolderOrError folder = pictures_->folder(safeComponent(id));
    if (const auto* why = std::get_if<std::string>(&folder)) {
      std::fprintf(stderr, "mox: activity %s is not drawn: %s\n", id.c_str(), why->c_str());
      inFlight_.reset();
      continue;
    }
    if (!child_ && !startChild()) {
      failed("could not be started");
      return;
    }
    GError* error = nullptr;
    if (!g_output_stream_write_all(child_->input, inFlight_->line.data(), inFlight_->line.size(),
                                   nullptr, nullptr, &error)) {
      const std::string why = std::string("stopped reading its requests (") + error->message + ")";
      g_error_free(error);
      failed(why);
      return;
    }
    auto pending = std::make_unique<Pending>();
    pending->owner = weak_from_this();
    pending->child = children_;
    child_->timer = timeoutAfter(options_.requestTimeout, std::move(pending), [](gpointer data) {
      const auto* fired = static_cast<Pending*>(data);
      if (auto self = fired->owner.lock()) {
        if (self->child_ && fired->child == self->children_) self->child_->timer = 0;
        self->didTimeOut(fired->child);
      }
      return G_SOURCE_REMOVE;
    });
  }
}

void WidgetExtensionProcess::readMore() {
  auto pending = std::make_unique<Pending>();
  pending->owner = weak_from_this();
  pending->child = children_;
  char* buffer = pending->buffer.data();
  g_input_stream_read_async(
      child_->output, buffer, kReadChunk, G_PRIORITY_DEFAULT, child_->cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> read(static_cast<Pending*>(data));
        GError* error = nullptr;
        const gssize length = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
        const bool cancelled =
            error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        std::string why = error != nullptr ? error->message : "";
        if (error != nullptr) g_error_free(error);
        if (cancelled) return;  // that child is gone
        if (auto self = read->owner.lock()) {
          std::optional<std::string> chunk;
          if (length > 0) chunk = std::string(read->buffer.data(), static_cast<size_t>(length));
          self->didRead(read->child, std::move(chunk), std::move(why));
        }
      },
      pending.release());
}

void WidgetExtensionProcess::didRead(uint64_t child, std::optional<std::string> chunk,
                                     const std::string& error) {
  if (!child_ || child != children_) return;  // a late report of a child already gone
  if (!chunk) {
    failed(error.empty() ? "ended" : "could not be read (" + error + ")");
    return;
  }
  pending_ += *chunk;
  for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
    const std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    didAnswer(line);
    if (!child_ || child != children_) return;
  }
  if (pending_.size() > kMaximumAnswerBytes) {
    failed("answered with a line longer than " + std::to_string(kMaximumAnswerBytes) + " bytes");
    return;
  }
  readMore();
}

void WidgetExtensionProcess::didTimeOut(uint64_t child) {
  if (!child_ || child != children_ || !inFlight_) return;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g", options_.requestTimeout);
  failed(std::string("did not answer within ") + seconds + " s");
}

void WidgetExtensionProcess::failed(const std::string& why) {
  child_.reset();
  pending_.clear();
  if (!inFlight_) {
    return;  // it ended between requests: the next one starts it again
  }
  Request request = std::move(*inFlight_);
  inFlight_.reset();
  ++failuresInARow_;
  std::fprintf(stderr, "mox: the widget extension %s %s while drawing %s\n",
               options_.program.c_str(), why.c_str(), request.id.c_str());
  if (std::erase(removedWhileInFlight_, request.id) > 0) {
    pictures_->remove(safeComponent(request.id));
  } else if (!request.resent && newest_.find(request.id) == newest_.end()) {
    // Sent once more, first; newer content of the activity would replace it anyway.
    request.resent = true;
    waiting_.push_front(request.id);
    newest_[request.id] = std::move(request);
  }
  if (failuresInARow_ >= options_.maximumFailures) {
    giveUp(why);
    return;
  }
  restartPending_ = true;
  auto pending = std::make_unique<Pending>();
  pending->owner = weak_from_this();
  const double backoff = options_.firstBackoff * std::pow(2.0, failuresInARow_ - 1);
  timeoutAfter(backoff, std::move(pending), [](gpointer data) {
    if (auto self = static_cast<Pending*>(data)->owner.lock()) {
      self->restartPending_ = false;
      self->sendNext();
    }
    return G_SOURCE_REMOVE;
  });
}

void WidgetExtensionProcess::giveUp(const std::string& why) {
  givenUp_ = "the widget extension failed " + std::to_string(failuresInARow_) +
             " times in a row (it " + why + ") and is not started again";
  std::fprintf(stderr,
               "mox: %s; Live Activities stay listed, without new pictures, until the app "
               "starts again\n",
               givenUp_.c_str());
  waiting_.clear();
  newest_.clear();
  for (const std::string& id : onScreen_) {
    notify({id, false, {}, givenUp_});
  }
}

std::optional<ActivityPictures> WidgetExtensionProcess::picturesIn(const Request& request,
                                                                   const std::string& line) {
  boost::system::error_code error;
  const boost::json::value answer = boost::json::parse(line, error);
  const auto* object = error ? nullptr : answer.if_object();
  const auto* ok = object != nullptr ? object->if_contains("ok") : nullptr;
  if (ok == nullptr || !ok->is_bool() || !ok->get_bool()) {
    const auto* message = object != nullptr ? object->if_contains("error") : nullptr;
    std::fprintf(stderr, "mox: the widget extension could not draw %s: %.200s\n",
                 request.id.c_str(),
                 message != nullptr && message->is_string() ? message->get_string().c_str()
                                                            : line.c_str());
    return std::nullopt;
  }
  // Only the files the host asked for, where it asked for them: the answer must not
  // make the app show (or later delete) any other file.
  PrivateFolderOrError folder = pictures_->folder(safeComponent(request.id));
  ActivityPictures pictures{request.id, request.isStale, {}, {}};
  const auto* drawn = object->if_contains("pictures");
  if (drawn == nullptr || !drawn->is_object()) return pictures;
  for (const auto& [name, picture] : drawn->get_object()) {
    const bool known = std::find(kPresentations.begin(), kPresentations.end(),
                                 std::string_view(name)) != kPresentations.end();
    const std::string file = std::string(name) + ".png";
    const std::string expected = (fs::path(folderOf(request.id)) / file).string();
    const auto* path = picture.is_object() ? picture.get_object().if_contains("path") : nullptr;
    const bool inPlace = known && path != nullptr && path->is_string() &&
                         path->get_string() == expected &&
                         std::holds_alternative<PrivateFolder>(folder) &&
                         std::get<PrivateFolder>(folder).holdsFile(file);
    if (!inPlace) {
      std::fprintf(stderr,
                   "mox: the widget extension named a picture outside the folder of %s; "
                   "the answer is ignored\n",
                   request.id.c_str());
      return std::nullopt;
    }
    pictures.paths[std::string(name)] = expected;
  }
  return pictures;
}

void WidgetExtensionProcess::didAnswer(const std::string& line) {
  if (!inFlight_) {
    return;  // nothing was asked: not an answer
  }
  if (child_->timer != 0) {
    g_source_remove(child_->timer);
    child_->timer = 0;
  }
  const Request request = std::move(*inFlight_);
  inFlight_.reset();
  failuresInARow_ = 0;  // it answered, whatever it said

  const bool removed = std::erase(removedWhileInFlight_, request.id) > 0;
  if (removed) {
    pictures_->remove(safeComponent(request.id));
  } else if (auto pictures = picturesIn(request, line)) {
    notify(*pictures);
  }
  sendNext();
}

void WidgetExtensionProcess::notify(const ActivityPictures& pictures) {
  for (const auto& observer : observers_) {
    observer(pictures);
  }
}

}  // namespace mox
