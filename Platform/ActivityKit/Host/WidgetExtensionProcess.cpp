/*
 * Has activities drawn by a separate program, sending one JSON line per request to its standard
 * input and reading one JSON line back per answer. A request waits in newest_ and waiting_ until
 * sendNext moves it to inFlight_, starting the program if none runs; didAnswer then tells the
 * observers where the pictures are and calls sendNext again. At most one request is in flight, and
 * that alone ties an answer to its activity. There is no lock: the system calls in on the main
 * thread, and the read callback arrives through that thread's main loop.
 */
#include "Platform/ActivityKit/Host/WidgetExtensionProcess.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <csignal>
#include <cstdio>
#include <filesystem>

namespace mox {

namespace fs = std::filesystem;

struct WidgetExtensionProcess::Child {
  GSubprocess* process = nullptr;
  // Borrowed from `process`, so it is closed before the process is released and never unreferenced
  // here. `output` is a wrapper made in sendNext and holds a reference of its own.
  GOutputStream* input = nullptr;
  GDataInputStream* output = nullptr;
  GCancellable* cancellable = g_cancellable_new();

  ~Child() {
    g_cancellable_cancel(cancellable);
    if (input != nullptr) {
      // Closing its input ends the extension: it serves until standard input ends.
      g_output_stream_close(input, nullptr, nullptr);
    }
    if (process != nullptr) {
      g_subprocess_force_exit(process);
      g_object_unref(process);
    }
    if (output != nullptr) {
      g_object_unref(output);
    }
    g_object_unref(cancellable);
  }
};

namespace {

// Lives on the heap while a read is pending. The weak owner lets the process object be destroyed
// meanwhile; the answer is then dropped.
struct ReadContext {
  std::weak_ptr<WidgetExtensionProcess> owner;
  std::function<void(std::weak_ptr<WidgetExtensionProcess>, std::optional<std::string>)> done;
};

// Activity ids come from the system, but they name folders: keep them to one plain
// path component whatever they hold.
std::string safeComponent(const std::string& id) {
  std::string out;
  for (char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    // Dots and slashes are replaced too, so "../a" becomes "___a" and cannot lead out of the
    // picture root.
    out.push_back(plain ? c : '_');
  }
  // An empty component would make folderOf name the picture root itself, and removing that
  // activity would delete every activity's pictures.
  return out.empty() ? std::string("_") : out;
}

std::string executableFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string();
}

}  // namespace

WidgetExtensionProcess::WidgetExtensionProcess(Options options) : options_(std::move(options)) {
  // Writing to an extension that just died must fail with EPIPE, not end the app.
  std::signal(SIGPIPE, SIG_IGN);
}

// Defined here because destroying child_ needs the complete Child type.
WidgetExtensionProcess::~WidgetExtensionProcess() = default;

// A non-empty MOX_GLIMMER wins and is not checked here; a wrong path shows when sendNext fails to
// start it. For an app in /opt/app/bin, the next choices are /opt/app/bin/Glimmer and
// /opt/app/Glimmer/Glimmer. The bare name at the end leaves the search to PATH.
std::string WidgetExtensionProcess::defaultProgram() {
  if (const char* configured = std::getenv("MOX_GLIMMER"); configured != nullptr && *configured) {
    return configured;
  }
  const fs::path here = executableFolder();
  for (const fs::path& candidate : {here / "Glimmer", here.parent_path() / "Glimmer" / "Glimmer"}) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return "Glimmer";
}

// A relative XDG_RUNTIME_DIR is ignored. In the fallback the user id keeps users of one temporary
// folder apart: user 1000 gets /tmp/mox-1000/activities where that folder is /tmp.
std::string WidgetExtensionProcess::defaultPictureRoot() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    return (fs::path(runtime) / "mox" / "activities").string();
  }
  return (fs::temp_directory_path() / ("mox-" + std::to_string(getuid())) / "activities").string();
}

// Pictures announced before this call are not repeated to the new observer.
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

  // Wanted again, the activity must lose its removal mark, or didAnswer would hold back the
  // pictures now being drawn and delete their folder.
  std::erase(removedWhileInFlight_, id);
  // An id is in waiting_ exactly once while newest_ holds its request. Newer content replaces the
  // request but keeps its place: of three quick updates to an idle activity, the first is sent,
  // the second waits and the third overwrites it.
  if (newest_.find(id) == newest_.end()) {
    waiting_.push_back(id);
  }
  // Parsing and serializing again removes line breaks between JSON tokens, so the request stays
  // one line, as the protocol needs.
  newest_[id] = Request{id, boost::json::serialize(request) + "\n", isStale};
  sendNext();
}

void WidgetExtensionProcess::activityRemoved(const std::string& id) {
  if (newest_.erase(id) > 0) {
    std::erase(waiting_, id);
  }
  if (inFlight_ && inFlight_->id == id) {
    removedWhileInFlight_.push_back(id);  // its pictures are being written right now
  } else {
    std::error_code error;
    fs::remove_all(folderOf(id), error);
  }
  // Observers hear of the removal at once, even when the folder has to wait for the answer.
  notify(ActivityPictures{id, false, {}});
}

void WidgetExtensionProcess::sendNext() {
  if (inFlight_ || waiting_.empty()) {
    return;
  }
  if (!child_) {
    GError* error = nullptr;
    const char* argv[] = {options_.program.c_str(), "--serve", nullptr};
    GSubprocess* process =
        g_subprocess_newv(argv,
                          static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                        G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                          &error);
    if (process == nullptr) {
      std::fprintf(stderr, "mox: cannot start the widget extension %s: %s\n",
                   options_.program.c_str(), error->message);
      g_error_free(error);
      // Everything waiting is dropped, not retried; the next activityNeedsDrawing tries to start
      // the program again.
      waiting_.clear();
      newest_.clear();
      return;
    }
    child_ = std::make_unique<Child>();
    child_->process = process;
    child_->input = g_subprocess_get_stdin_pipe(process);
    child_->output = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
  }

  // Copied, since pop_front destroys the element. Taking the id out of both containers lets an
  // update that arrives during the drawing queue up afresh.
  const std::string id = waiting_.front();
  waiting_.pop_front();
  inFlight_ = std::move(newest_.at(id));
  newest_.erase(id);

  std::error_code folderError;
  fs::create_directories(folderOf(id), folderError);
  GError* error = nullptr;
  if (!g_output_stream_write_all(child_->input, inFlight_->line.data(), inFlight_->line.size(),
                                 nullptr, nullptr, &error)) {
    std::fprintf(stderr, "mox: the widget extension stopped reading: %s\n", error->message);
    g_error_free(error);
    // Handled like a lost answer: didAnswer drops this request and the child, then calls sendNext
    // for the next one. Each round takes one id from waiting_, so the recursion ends. Return at
    // once, as child_ and inFlight_ may already belong to another request.
    didAnswer(std::nullopt);
    return;
  }

  auto* context = new ReadContext{// NOLINT(cppcoreguidelines-owning-memory): GIO callback
                                  weak_from_this(), [](std::weak_ptr<WidgetExtensionProcess> owner,
                                                       std::optional<std::string> line) {
                                    if (auto self = owner.lock()) {
                                      self->didAnswer(std::move(line));
                                    }
                                  }};
  g_data_input_stream_read_line_async(
      child_->output, G_PRIORITY_DEFAULT, child_->cancellable,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes the context back, so it is freed on every path out of the callback.
        std::unique_ptr<ReadContext> read(static_cast<ReadContext*>(data));
        gsize length = 0;
        GError* readError = nullptr;
        char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result,
                                                          &length, &readError);
        const bool cancelled =
            readError != nullptr && g_error_matches(readError, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (readError != nullptr) {
          g_error_free(readError);
        }
        if (cancelled) {
          g_free(line);
          return;  // the owner is going away
        }
        std::optional<std::string> answer;
        // End of output gives a null line without an error; like a failed read, it leaves `answer`
        // empty, which didAnswer takes as the end of the child. A blank line is still an answer
        // and fails there as JSON.
        if (line != nullptr) {
          answer = std::string(line, length);
          g_free(line);
        }
        read->done(read->owner, std::move(answer));
      },
      context);
}

void WidgetExtensionProcess::didAnswer(std::optional<std::string> line) {
  if (!inFlight_) {
    return;
  }
  const Request request = std::move(*inFlight_);
  // Cleared before the observers run and before sendNext, which does nothing while a request is in
  // flight.
  inFlight_.reset();

  if (!line) {
    // The extension ended or broke its pipe; start a new one for the next request.
    std::fprintf(stderr, "mox: the widget extension ended; it is started again when needed\n");
    child_.reset();
  } else {
    boost::system::error_code error;
    const boost::json::value answer = boost::json::parse(*line, error);
    const auto* object = error ? nullptr : answer.if_object();
    const auto* ok = object != nullptr ? object->if_contains("ok") : nullptr;
    // Only an object whose "ok" is the boolean true counts as drawn. Otherwise the "error" text,
    // or the raw line without one, is printed and the observers are not told.
    if (ok == nullptr || !ok->is_bool() || !ok->get_bool()) {
      const auto* message = object != nullptr ? object->if_contains("error") : nullptr;
      std::fprintf(stderr, "mox: the widget extension could not draw %s: %s\n", request.id.c_str(),
                   message != nullptr && message->is_string() ? message->get_string().c_str()
                                                              : line->c_str());
    } else if (std::find(removedWhileInFlight_.begin(), removedWhileInFlight_.end(), request.id) ==
               removedWhileInFlight_.end()) {
      ActivityPictures pictures{request.id, request.isStale, {}};
      if (const auto* drawn = object->if_contains("pictures"); drawn && drawn->is_object()) {
        for (const auto& [name, picture] : drawn->get_object()) {
          const auto* path =
              picture.is_object() ? picture.get_object().if_contains("path") : nullptr;
          if (path != nullptr && path->is_string()) {
            pictures.paths[std::string(name)] = std::string(path->get_string());
          }
        }
      }
      notify(pictures);
    }
  }
  // Reached after success, refusal and a lost child alike, so a folder whose deletion
  // activityRemoved put off is deleted once the request is over.
  if (std::erase(removedWhileInFlight_, request.id) > 0) {
    std::error_code error;
    fs::remove_all(folderOf(request.id), error);
  }
  sendNext();
}

void WidgetExtensionProcess::notify(const ActivityPictures& pictures) {
  for (const auto& observer : observers_) {
    observer(pictures);
  }
}

}  // namespace mox
