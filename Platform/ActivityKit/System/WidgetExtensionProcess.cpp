#include "Platform/ActivityKit/System/WidgetExtensionProcess.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace mox {

namespace fs = std::filesystem;

struct WidgetExtensionProcess::Child {
  GSubprocess* process = nullptr;
  int input = -1;  // our end of its standard input, non-blocking
  GInputStream* output = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  guint timer = 0;        // the request timeout
  guint writable = 0;     // watch for room in the input pipe
  std::string unwritten;  // the rest of the request being written

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  ~Child() {
    g_cancellable_cancel(cancellable);
    if (timer != 0) g_source_remove(timer);
    if (writable != 0) {
      g_source_remove(writable);
    }
    // Closing its input ends a well-behaved extension: it serves until input ends.
    if (input >= 0) {
      ::close(input);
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

  bool writing() const { return !unwritten.empty(); }
};

namespace {

constexpr std::array<const char*, 4> kPresentations{"lockScreen", "expanded", "compact", "minimal"};
constexpr size_t kReadChunk = 64 << 10;

// What a pending read or timer needs: its owner, and which child it was for.
struct Pending {
  std::weak_ptr<WidgetExtensionProcess> owner;
  uint64_t child = 0;
  std::array<char, kReadChunk> buffer{};
};

// A timer's owner and what it does then.
struct Later {
  std::weak_ptr<WidgetExtensionProcess> owner;
  std::function<void(WidgetExtensionProcess&)> then;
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

guint milliseconds(double seconds) {
  return static_cast<guint>(std::max(1.0, std::ceil(seconds * 1000)));
}

// A GDestroyNotify for what was handed to GLib with release().
template <class T>
void destroy(gpointer data) {
  const std::unique_ptr<T> owned(static_cast<T*>(data));
}

guint timeoutAfter(double seconds, std::unique_ptr<Pending> pending, GSourceFunc fire) {
  return g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds(seconds), fire, pending.release(),
                            &destroy<Pending>);
}

std::string secondsText(double seconds) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%g", seconds);
  return text.data();
}

}  // namespace

WidgetExtensionProcess::WidgetExtensionProcess(Options options) : options_(std::move(options)) {
  // Writing to an extension that just died must fail with EPIPE, not end the app.
  std::signal(SIGPIPE, SIG_IGN);
  nextRetry_ = options_.firstRetry;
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
  for (const fs::path& candidate :
       {here / "Glimmer", here.parent_path() / "libexec" / "mox" / "Glimmer",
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

void WidgetExtensionProcess::after(double seconds,
                                   std::function<void(WidgetExtensionProcess&)> then) {
  auto later = std::make_unique<Later>();
  later->owner = weak_from_this();
  later->then = std::move(then);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, milliseconds(seconds),
      [](gpointer data) {
        const auto* fired = static_cast<Later*>(data);
        if (auto self = fired->owner.lock()) {
          fired->then(*self);
        }
        return G_SOURCE_REMOVE;
      },
      later.release(), &destroy<Later>);
}

void WidgetExtensionProcess::activityNeedsDrawing(const std::string& id,
                                                  const std::string& attributesJSON,
                                                  const std::string& contentStateJSON,
                                                  bool isStale) {
  boost::system::error_code error;
  for (const std::string* json : {&attributesJSON, &contentStateJSON}) {
    boost::json::parse(*json, error);
    if (error) {
      std::fprintf(stderr, "mox: activity %s has %s that is not JSON; not drawn\n", id.c_str(),
                   json == &attributesJSON ? "attributes" : "a content state");
      return;
    }
  }
  onScreen_[id] = Content{attributesJSON, contentStateJSON, isStale};
  if (!pictures_ || !givenUp_.empty()) {
    notify({id, isStale, {}, pictures_ ? givenUp_ : "there is no private folder for pictures", {}});
    return;
  }
  std::erase(removedWhileInFlight_, id);
  enqueue(id);
  sendNext();
}

void WidgetExtensionProcess::enqueue(const std::string& id) {
  if (newest_.find(id) == newest_.end()) {
    waiting_.push_back(id);
  }
  newest_[id] = Request{id, onScreen_.at(id), false, {}};
}

void WidgetExtensionProcess::activityRemoved(const std::string& id) {
  onScreen_.erase(id);
  shownDrawing_.erase(id);
  if (newest_.erase(id) > 0) {
    std::erase(waiting_, id);
  }
  if (inFlight_ && inFlight_->id == id) {
    removedWhileInFlight_.push_back(id);  // its pictures are being written right now
  } else if (pictures_) {
    pictures_->remove(safeComponent(id));
  }
  notify(ActivityPictures{id, false, {}, {}, {}});
}

std::optional<PrivateFolder> WidgetExtensionProcess::activityFolder(const std::string& id) const {
  const std::string name = safeComponent(id);
  PrivateFolderOrError folder = pictures_->folder(name);
  if (std::holds_alternative<std::string>(folder)) {
    // Whatever stands there in its place (a link, a file, a folder open to others) is not
    // ours to use, but the name is: it is removed (a link itself, never what it names)
    // and the folder made again.
    std::fprintf(stderr, "mox: %s; made again\n", std::get<std::string>(folder).c_str());
    pictures_->remove(name);
    folder = pictures_->folder(name);
  }
  if (const auto* why = std::get_if<std::string>(&folder)) {
    std::fprintf(stderr, "mox: activity %s is not drawn: %s\n", id.c_str(), why->c_str());
    return std::nullopt;
  }
  return std::move(std::get<PrivateFolder>(folder));
}

std::optional<std::string> WidgetExtensionProcess::prepare(Request& request) {
  std::optional<PrivateFolder> folder = activityFolder(request.id);
  if (!folder) {
    return std::nullopt;
  }
  request.drawing = std::to_string(++drawings_);
  PrivateFolderOrError drawing = folder->folder(request.drawing);
  if (const auto* why = std::get_if<std::string>(&drawing)) {
    std::fprintf(stderr, "mox: activity %s is not drawn: %s\n", request.id.c_str(), why->c_str());
    return std::nullopt;
  }
  boost::json::object line;
  line["id"] = request.id;
  line["attributes"] = boost::json::parse(request.content.attributesJSON);
  line["state"] = boost::json::parse(request.content.stateJSON);
  line["isStale"] = request.content.isStale;
  line["output"] = std::get<PrivateFolder>(drawing).path().string();
  return boost::json::serialize(line) + "\n";
}

bool WidgetExtensionProcess::startChild() {
  GError* error = nullptr;
  std::array<int, 2> input{-1, -1};
  if (!g_unix_open_pipe(input.data(), FD_CLOEXEC, &error)) {
    std::fprintf(stderr, "mox: cannot start the widget extension: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  const char* argv[] = {options_.program.c_str(), "--serve", nullptr};
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  g_subprocess_launcher_take_stdin_fd(launcher, input[0]);  // closed in the app once spawned
  g_subprocess_launcher_set_child_setup(
      launcher, [](gpointer) { ::setpgid(0, 0); }, nullptr, nullptr);
  GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv, &error);
  g_object_unref(launcher);
  if (process == nullptr) {
    std::fprintf(stderr, "mox: cannot start the widget extension %s: %s\n",
                 options_.program.c_str(), error->message);
    g_error_free(error);
    ::close(input[1]);
    return false;
  }
  child_ = std::make_unique<Child>();
  child_->process = process;
  child_->input = input[1];
  g_unix_set_fd_nonblocking(child_->input, TRUE, nullptr);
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

    std::optional<std::string> line = prepare(*inFlight_);
    if (line && line->size() > kMaximumRequestBytes) {
      std::fprintf(stderr, "mox: activity %s is too large to be drawn\n", id.c_str());
      discardDrawing(*inFlight_);
      line.reset();
    }
    if (!line) {
      inFlight_.reset();
      continue;
    }
    if (!child_ && !startChild()) {
      failed("could not be started");
      return;
    }
    // The timeout covers both halves: the extension taking the request, and answering it.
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
    child_->unwritten = std::move(*line);
    writeMore();
  }
}

void WidgetExtensionProcess::writeMore() {
  Child& child = *child_;
  while (child.writing()) {
    const ssize_t wrote = ::write(child.input, child.unwritten.data(), child.unwritten.size());
    if (wrote > 0) {
      child.unwritten.erase(0, static_cast<size_t>(wrote));
      continue;
    }
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote < 0 && errno == EAGAIN) {
      // The pipe is full: write the rest when there is room, without waiting for it here.
      if (child.writable == 0) {
        auto pending = std::make_unique<Pending>();
        pending->owner = weak_from_this();
        pending->child = children_;
        child.writable = g_unix_fd_add_full(
            G_PRIORITY_DEFAULT, child.input, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR),
            [](int, GIOCondition, gpointer data) {
              const auto* ready = static_cast<Pending*>(data);
              if (auto self = ready->owner.lock();
                  self && self->child_ && ready->child == self->children_) {
                self->child_->writable = 0;
                self->writeMore();
              }
              return G_SOURCE_REMOVE;
            },
            pending.release(), &destroy<Pending>);
      }
      return;
    }
    failed(std::string("stopped taking its requests (") + g_strerror(errno) + ")");
    return;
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
    // Ending between requests is no fault (the next request starts it again); ending
    // with one in flight is.
    failed(error.empty() ? "ended" : "could not be read (" + error + ")", inFlight_.has_value());
    return;
  }
  // Only the new bytes are searched for the line break, and an answer is one line: reading
  // costs what was read, however the extension cuts its lines.
  const size_t searchFrom = pending_.size();
  pending_ += *chunk;
  if (const size_t end = pending_.find('\n', searchFrom); end != std::string::npos) {
    if (end + 1 != pending_.size()) {
      // Whatever follows an answer was written before the next request could be sent.
      failed("wrote a line nobody asked for");
      return;
    }
    const std::string line = pending_.substr(0, end);
    pending_.clear();
    didAnswer(line);
    if (!child_ || child != children_) return;
  } else if (pending_.size() > kMaximumAnswerBytes) {
    failed("answered with a line longer than " + std::to_string(kMaximumAnswerBytes) + " bytes");
    return;
  }
  readMore();
}

void WidgetExtensionProcess::didTimeOut(uint64_t child) {
  if (!child_ || child != children_ || !inFlight_) return;
  if (child_->writing()) {
    failed("did not take its request within " + secondsText(options_.requestTimeout) + " s");
  } else {
    failed("did not answer within " + secondsText(options_.requestTimeout) + " s");
  }
}

void WidgetExtensionProcess::discardDrawing(const Request& request) const {
  if (request.drawing.empty()) {
    return;
  }
  if (std::optional<PrivateFolder> folder = activityFolder(request.id)) {
    folder->remove(request.drawing);
  }
}

void WidgetExtensionProcess::failed(const std::string& why, bool fault) {
  child_.reset();
  pending_.clear();
  std::optional<Request> request = std::exchange(inFlight_, std::nullopt);
  if (!fault) {
    return;
  }
  ++failuresInARow_;
  if (request) {
    std::fprintf(stderr, "mox: the widget extension %s %s while drawing %s\n",
                 options_.program.c_str(), why.c_str(), request->id.c_str());
    // Whatever it wrote of this drawing is not shown: the last whole drawing stays.
    discardDrawing(*request);
    request->drawing.clear();
    if (std::erase(removedWhileInFlight_, request->id) > 0) {
      pictures_->remove(safeComponent(request->id));
    } else if (!request->resent && newest_.find(request->id) == newest_.end()) {
      // Sent once more, first; newer content of the activity would replace it anyway.
      request->resent = true;
      waiting_.push_front(request->id);
      newest_[request->id] = std::move(*request);
    }
  } else {
    std::fprintf(stderr, "mox: the widget extension %s %s\n", options_.program.c_str(),
                 why.c_str());
  }
  if (failuresInARow_ >= options_.maximumFailures) {
    giveUp(why);
    return;
  }
  restartPending_ = true;
  after(options_.firstBackoff * std::pow(2.0, failuresInARow_ - 1),
        [](WidgetExtensionProcess& self) {
          self.restartPending_ = false;
          self.sendNext();
        });
}

void WidgetExtensionProcess::giveUp(const std::string& why) {
  givenUp_ = "the widget extension failed " + std::to_string(failuresInARow_) +
             " times in a row (it " + why + ")";
  std::fprintf(stderr,
               "mox: %s; Live Activities stay listed, without new pictures, and it is tried "
               "again in %s s\n",
               givenUp_.c_str(), secondsText(nextRetry_).c_str());
  waiting_.clear();
  newest_.clear();
  for (const auto& [id, content] : onScreen_) {
    notify({id, content.isStale, {}, givenUp_, {}});
  }
  after(nextRetry_, [](WidgetExtensionProcess& self) { self.retry(); });
  nextRetry_ = std::min(nextRetry_ * 2, options_.longestRetry);
}

void WidgetExtensionProcess::retry() {
  givenUp_.clear();
  failuresInARow_ = 0;
  // Every activity still on screen, with its newest content.
  for (const auto& [id, content] : onScreen_) {
    enqueue(id);
  }
  sendNext();
}

std::optional<ActivityPictures> WidgetExtensionProcess::picturesIn(const Request& request,
                                                                   const std::string& line) {
  boost::system::error_code error;
  const boost::json::value answer = boost::json::parse(line, error);
  const auto* object = error ? nullptr : answer.if_object();
  const auto* ok = object != nullptr ? object->if_contains("ok") : nullptr;
  if (ok == nullptr || !ok->is_bool() || !ok->get_bool()) {
    const auto* message = object != nullptr ? object->if_contains("error") : nullptr;
    std::fprintf(
        stderr, "mox: the widget extension could not draw %s: %.200s\n", request.id.c_str(),
        message != nullptr && message->is_string() ? message->get_string().c_str() : line.c_str());
    return std::nullopt;
  }
  // Only the files the host asked for, where it asked for them: the answer must not
  // make the app show (or later delete) any other file. And all four, or none.
  std::optional<PrivateFolder> activity = activityFolder(request.id);
  PrivateFolderOrError folder =
      activity ? activity->folder(request.drawing) : PrivateFolderOrError(std::string("no folder"));
  const auto* drawing = std::get_if<PrivateFolder>(&folder);
  const auto* drawn = object->if_contains("pictures");
  const bool listed = drawn != nullptr && drawn->is_object();
  ActivityPictures pictures{request.id, request.content.isStale, {}, {}, {}};
  for (const char* name : kPresentations) {
    const std::string file = std::string(name) + ".png";
    const auto* picture = listed ? drawn->get_object().if_contains(name) : nullptr;
    const auto* path = picture != nullptr && picture->is_object()
                           ? picture->get_object().if_contains("path")
                           : nullptr;
    const std::string expected =
        drawing != nullptr ? (drawing->path() / file).string() : std::string();
    if (drawing == nullptr || path == nullptr || !path->is_string() ||
        path->get_string() != expected || !drawing->holdsFile(file)) {
      std::fprintf(stderr,
                   "mox: the widget extension did not draw the %s picture of %s in its "
                   "folder; the answer is ignored\n",
                   name, request.id.c_str());
      return std::nullopt;
    }
    pictures.paths[name] = expected;
  }
  if (listed && drawn->get_object().size() != kPresentations.size()) {
    std::fprintf(stderr,
                 "mox: the widget extension named pictures nobody asked for in %s; "
                 "the answer is ignored\n",
                 request.id.c_str());
    return std::nullopt;
  }
  if (const auto* tree = object->if_contains("tree")) {
    pictures.spoken = spokenPresentations(*tree);
  }
  return pictures;
}

void WidgetExtensionProcess::didAnswer(const std::string& line) {
  // One request, one answer, once the extension has read the whole request (the pipe
  // holds none of it): anything else is a line nobody asked for.
  int unread = 0;
  if (!inFlight_ || child_->writing() || ::ioctl(child_->input, FIONREAD, &unread) != 0 ||
      unread > 0) {
    failed("wrote a line nobody asked for");
    return;
  }
  if (child_->timer != 0) {
    g_source_remove(child_->timer);
    child_->timer = 0;
  }
  const Request request = std::move(*inFlight_);
  inFlight_.reset();
  failuresInARow_ = 0;  // it answered what it was asked, whatever it said

  const bool removed = std::erase(removedWhileInFlight_, request.id) > 0;
  if (removed) {
    pictures_->remove(safeComponent(request.id));
  } else if (auto pictures = picturesIn(request, line)) {
    // The new drawing replaces the old one whole.
    const std::string previous = std::exchange(shownDrawing_[request.id], request.drawing);
    nextRetry_ = options_.firstRetry;
    notify(*pictures);
    if (!previous.empty()) {
      if (std::optional<PrivateFolder> folder = activityFolder(request.id)) {
        folder->remove(previous);
      }
    }
  } else {
    discardDrawing(request);
  }
  sendNext();
}

void WidgetExtensionProcess::notify(const ActivityPictures& pictures) {
  for (const auto& observer : observers_) {
    observer(pictures);
  }
}

}  // namespace mox
