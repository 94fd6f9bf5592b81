/*
 * Hands the caller's callback through GTK as user data on the heap and answers it with a local
 * path or with nothing. Each build-time branch supplies its own show() and its own answer handler,
 * so askWhereToSave() is the same for both. show() releases the callback to GTK, and the handler
 * takes it back into a unique_ptr, which frees it after the one answer.
 */
#include "Platform/UIKit/Gtk/SaveDialog.h"

#include <memory>
#include <utility>

namespace mox {

namespace {

using Done = std::function<void(std::optional<std::string>)>;

// A file in a remote place may have no path, and g_file_get_path() then gives null, which ends as
// nothing, just like a null file. The file stays the caller's to release; only the path string is
// freed here.
std::optional<std::string> localPath(GFile* file) {
  gchar* path = file != nullptr ? g_file_get_path(file) : nullptr;
  if (path == nullptr) {
    return std::nullopt;
  }
  std::string result = path;
  g_free(path);
  return result;
}

#if GTK_CHECK_VERSION(4, 10, 0)

void onSaved(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* error = nullptr;  // cancelled or dismissed: no file
  GFile* file = gtk_file_dialog_save_finish(GTK_FILE_DIALOG(source), result, &error);
  g_clear_error(&error);
  std::optional<std::string> path = localPath(file);
  g_clear_object(&file);
  (*done)(std::move(path));
}

void show(GtkWindow* parent, const SaveDialogTexts& texts, const std::string& suggestedName,
          std::unique_ptr<Done> done) {
  GtkFileDialog* dialog = gtk_file_dialog_new();
  gtk_file_dialog_set_title(dialog, texts.title);
  gtk_file_dialog_set_accept_label(dialog, texts.acceptLabel);
  gtk_file_dialog_set_modal(dialog, TRUE);
  if (!suggestedName.empty()) {
    gtk_file_dialog_set_initial_name(dialog, suggestedName.c_str());
  }
  // The operation holds the dialog until it has answered.
  gtk_file_dialog_save(dialog, parent, nullptr, &onSaved, done.release());
  g_object_unref(dialog);
}

#else

void onChosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  const std::unique_ptr<Done> done(static_cast<Done*>(data));
  // Any response but accept, closing the dialog included, leaves the file null, and localPath()
  // turns that into nothing.
  GFile* file = response == GTK_RESPONSE_ACCEPT
                    ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))
                    : nullptr;
  std::optional<std::string> path = localPath(file);
  g_clear_object(&file);
  // Drops the reference show() got when it created the dialog. show() keeps no pointer to it, so
  // without this every dialog would leak.
  g_object_unref(dialog);
  (*done)(std::move(path));
}

void show(GtkWindow* parent, const SaveDialogTexts& texts, const std::string& suggestedName,
          std::unique_ptr<Done> done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      texts.title, parent, GTK_FILE_CHOOSER_ACTION_SAVE, texts.acceptLabel, texts.cancelLabel);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  if (!suggestedName.empty()) {
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggestedName.c_str());
  }
  g_signal_connect(dialog, "response", G_CALLBACK(&onChosen), done.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

#endif

}  // namespace

void askWhereToSave(GtkWindow* parent, const SaveDialogTexts& texts,
                    const std::string& suggestedName, Done done) {
  show(parent, texts, suggestedName, std::make_unique<Done>(std::move(done)));
}

}  // namespace mox
