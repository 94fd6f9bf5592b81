// A fatal GLib error ends the process with a sentence and an exit status, not a trap;
// lesser messages are written as before and the process goes on. Each case runs in a
// child process of its own (the writer is set once per process).
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Platform/UIKit/Gtk/FatalErrors.h"

namespace mox {
namespace {

TEST(FatalErrorsDeathTest, AFatalErrorEndsWithItsMessageAndTheStatusAWarningGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // What the web engine logs when its web process died at start.
  EXPECT_EXIT(
      {
        endFatalErrorsWithExitStatus();
        g_error("readPIDFromPeer: Unexpected short read from PID socket.");
      },
      testing::ExitedWithCode(kFatalErrorStatus),
      "mox: the app cannot go on: readPIDFromPeer: Unexpected short read from PID socket\\.");
  // A warning is written by GLib's own writer, and the process carries on to its end.
  EXPECT_EXIT(
      {
        endFatalErrorsWithExitStatus();
        g_warning("cannot open display: :9");
        _exit(0);
      },
      testing::ExitedWithCode(0), "WARNING \\*\\*.*cannot open display: :9");
}

}  // namespace
}  // namespace mox
