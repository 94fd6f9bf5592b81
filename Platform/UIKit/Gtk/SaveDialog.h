#pragma once

// The desktop's "save as" dialog over a window: where a file the person asked for is to be
// written. GTK 4.10 replaced the file chooser dialogs with GtkFileDialog and deprecated the
// old ones; GTK 4.8 has only the old ones. Which of the two is used is chosen in
// SaveDialog.cpp, at build time, and nowhere else. Main thread.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace mox {

struct SaveDialogTexts {
  const char* title;
  const char* acceptLabel;  // with a mnemonic, e.g. "_Save"
  const char* cancelLabel;  // with a mnemonic; the newer dialog names its own
};

// Shows a modal save dialog over `parent` (none: a dialog of its own) proposing
// `suggestedName` (empty: none). The dialog asks before replacing a file. `done` is called
// once, on the main thread: with the chosen path, or with nothing when the person cancels,
// closes the dialog or picks a place that has no local path.
void askWhereToSave(GtkWindow* parent, const SaveDialogTexts& texts,
                    const std::string& suggestedName,
                    std::function<void(std::optional<std::string>)> done);

}  // namespace mox
