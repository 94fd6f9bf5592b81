/*
 * Puts a log writer in front of GLib's that passes messages on until an error-level one arrives,
 * then prints its text and ends the process.
 */
#include "Platform/UIKit/Gtk/FatalErrors.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/Foundation/Localization.h"

namespace mox {

namespace {

std::string messageOf(const GLogField* fields, gsize count) {
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "MESSAGE") != 0 || fields[i].value == nullptr) {
      continue;
    }
    const auto* text = static_cast<const char*>(fields[i].value);
    // A negative length marks a NUL-terminated value; otherwise the length bounds the copy, as no
    // terminator is promised.
    return fields[i].length < 0 ? std::string(text)
                                : std::string(text, static_cast<size_t>(fields[i].length));
  }
  return {};
}

GLogWriterOutput writeOrEnd(GLogLevelFlags level, const GLogField* fields, gsize count,
                            gpointer data) {
  if ((level & G_LOG_LEVEL_ERROR) == 0) {
    return g_log_writer_default(level, fields, count, data);
  }
  // GLib's default writer would abort here; nothing of the process is worth more than
  // the sentence and the status.
  const std::string line =
      tr("mox: the app cannot go on: {message}", {{"message", messageOf(fields, count)}});
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  // Runs no exit handlers or static destructors and flushes no stdio buffers, hence the fflush
  // before it.
  _exit(kFatalErrorStatus);
}

}  // namespace

void endFatalErrorsWithExitStatus() {
  // GLib takes a writer once per process, so this must not be called twice.
  g_log_set_writer_func(writeOrEnd, nullptr, nullptr);
}

}  // namespace mox
