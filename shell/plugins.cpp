// The dialog plugin (native folder/file/save choosers, message and question boxes) and the
// process plugin (exit, restart), plus the in-place restart. Dialogs never block the loop:
// each answers its call from its response signal.
#include <gtk/gtk.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "shell/application.hpp"

namespace shell {

namespace {

// A missing key and a non-string value both give an empty string, so callers treat "absent" and ""
// alike.
std::string text_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// True only for a present JSON true. A missing key, false, or the string "true" all give false.
bool bool_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Dialogs are parented to the window labelled "main"; when there is none the parent is null.
GtkWindow* parent_of(Application& app) { return static_cast<GtkWindow*>(app.native_window("main")); }

// filters: [{"name": "Torrent", "extensions": ["torrent"]}]
void add_filters(GtkFileChooser* chooser, const nlohmann::json& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
    auto exts = f.find("extensions");
    if (exts != f.end() && exts->is_array())
      for (const auto& e : *exts)
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Empty when the file has no local path, since g_file_get_path then returns null.
std::string file_path(GFile* file) {
  char* path = g_file_get_path(file);
  std::string out = path ? path : "";
  g_free(path);
  return out;
}

// Takes ownership of the Reply that open_chooser put on the heap, so it answers exactly once here
// and is freed on return. Cancel or close resolves null. Multiple selection resolves an array of
// paths. Otherwise it resolves one path, or null when no file is chosen.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (response != GTK_RESPONSE_ACCEPT) {
    reply->resolve(nullptr);
  } else if (gtk_file_chooser_get_select_multiple(chooser)) {
    nlohmann::json paths = nlohmann::json::array();
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* f = files; f; f = f->next) paths.push_back(file_path(G_FILE(f->data)));
    g_slist_free_full(files, g_object_unref);
    reply->resolve(paths);
  } else {
    GFile* file = gtk_file_chooser_get_file(chooser);
    reply->resolve(file ? nlohmann::json(file_path(file)) : nlohmann::json(nullptr));
    if (file) g_object_unref(file);
  }
  // Drops the reference from gtk_file_chooser_native_new once the answer has been given.
  g_object_unref(dialog);
}

// The Reply is moved onto the heap and handed to the response signal. The caller's Reply is left
// empty, and the page's promise settles only when the user responds.
void open_chooser(Application& app, GtkFileChooserAction action, const nlohmann::json& args, Reply& reply) {
  const std::string title = text_arg(args, "title");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent_of(app), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  const std::string default_path = text_arg(args, "defaultPath");
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    // For a save, defaultPath is split in two: "/home/u/out.txt" sets the folder "/home/u" and the
    // name "out.txt". A bare "out.txt" has dirname ".", so only the name is set.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!default_path.empty()) {
      char* dir = g_path_get_dirname(default_path.c_str());
      char* base = g_path_get_basename(default_path.c_str());
      if (std::strcmp(dir, ".") != 0) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    }
  } else {
    // For an open, defaultPath is taken as the starting folder, not as a file.
    gtk_file_chooser_set_select_multiple(chooser, bool_arg(args, "multiple"));
    if (!default_path.empty()) gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
  }
  add_filters(chooser, args);
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), new Reply(std::move(reply)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Uses the same heap hand-off as the chooser. OK and Yes give true; Cancel, No, or closing the box
// give false.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  reply->resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// {"message", "title", "kind": info|warning|error, "buttons": ok|okCancel|yesNo} → true for OK/Yes.
void show_message(Application& app, const nlohmann::json& args, Reply& reply) {
  const std::string kind = text_arg(args, "kind");
  const std::string buttons = text_arg(args, "buttons");
  // An error or warning kind wins over the button set. Otherwise "yesNo" alone makes a question
  // box, e.g. kind "info" with buttons "yesNo" gives GTK_MESSAGE_QUESTION.
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                              : buttons == "yesNo" ? GTK_MESSAGE_QUESTION
                                                   : GTK_MESSAGE_INFO;
  const GtkButtonsType button_set = buttons == "yesNo"      ? GTK_BUTTONS_YES_NO
                                    : buttons == "okCancel" ? GTK_BUTTONS_OK_CANCEL
                                                            : GTK_BUTTONS_OK;
  // The message goes through "%s", so any '%' in it is shown literally.
  GtkWidget* dialog = gtk_message_dialog_new(parent_of(app), GTK_DIALOG_MODAL, type, button_set, "%s",
                                             text_arg(args, "message").c_str());
  const std::string title = text_arg(args, "title");
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new Reply(std::move(reply)));
  gtk_widget_show(dialog);
}

class DialogPlugin final : public Plugin {
 public:
  std::string_view group() const override { return "dialog"; }
  // An unknown op returns false and leaves the reply untouched. True means a dialog now owns the
  // reply.
  bool handle(Application& app, std::string_view op, const nlohmann::json& args, Reply& reply) override {
    if (op == "open") {
      open_chooser(app, bool_arg(args, "directory") ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
                   args, reply);
    } else if (op == "save") {
      open_chooser(app, GTK_FILE_CHOOSER_ACTION_SAVE, args, reply);
    } else if (op == "message") {
      show_message(app, args, reply);
    } else {
      return false;
    }
    return true;
  }
};

class ProcessPlugin final : public Plugin {
 public:
  std::string_view group() const override { return "process"; }
  // The reply is resolved before exit or restart begins, so the page receives its answer first. A
  // missing or non-integer code exits with status 0.
  bool handle(Application& app, std::string_view op, const nlohmann::json& args, Reply& reply) override {
    if (op == "exit") {
      auto code = args.find("code");
      const int status = code != args.end() && code->is_number_integer() ? code->get<int>() : 0;
      reply.resolve(nullptr);
      app.exit(status);
    } else if (op == "restart") {
      reply.resolve(nullptr);
      app.restart();
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }
std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

// Builds a null-terminated argv that points into the given strings, which must stay alive through
// execv. The function returns only when execv fails.
base::Error exec_self(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Sockets of the engine and the runtime are not close-on-exec by default.
  syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  execv("/proc/self/exe", args.data());
  // Reached only on failure, so errno still holds execv's cause.
  return base::Error(fmt::format("restart failed: {}", std::strerror(errno)));
}

}  // namespace shell
