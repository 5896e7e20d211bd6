// The dialog plugin: message boxes and the GTK native open and save choosers. Each dialog is
// modal to the window and answers when the user closes it.

#include <cctype>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "core/json.h"
#include "shell/plugins.h"

namespace plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One named file type of the chooser. Its extensions are kept as given, and any_case_pattern
// prefixes each with "*.".
struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

// Null when no window exists, in which case the dialogs open without a parent.
GtkWindow* parent_window(const shell::Shell& shell) {
  return shell.window ? shell.window->window : nullptr;
}

Result<std::vector<Filter>> read_filters(const shell::PluginRequest& request) {
  std::vector<Filter> filters;
  // An absent or null "filters" means no filters. Anything else must be a list in which every item
  // is valid, or the whole call fails with one message.
  if (!request.args.is_object() || !request.args.contains("filters") ||
      request.args["filters"].is_null())
    return filters;
  const auto& list = request.args["filters"];
  const auto invalid = fail(fmt::format(
      "invalid args `filters` for command `{}`: expected a list of {{name, extensions}}",
      request.command));
  if (!list.is_array()) return invalid;
  for (const auto& item : list) {
    if (!item.is_object() || !item.value("name", json()).is_string() ||
        !item.value("extensions", json()).is_array())
      return invalid;
    Filter filter{item["name"].get<std::string>(), {}};
    for (const auto& extension : item["extensions"]) {
      if (!extension.is_string()) return invalid;
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// GTK 3 patterns compare letter case: "*.[mM][oO][vV]" matches clip.MOV too.
std::string any_case_pattern(std::string_view extension) {
  // "*" alone matches every name and gets no "*." in front.
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (const unsigned char c : extension) {
    // Letters become two-case classes, and glob characters become one-character classes so they
    // match literally: "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]".
    if (std::isalpha(c))
      pattern += fmt::format("[{}{}]", static_cast<char>(std::tolower(c)),
                             static_cast<char>(std::toupper(c)));
    else if (c == '*' || c == '?' || c == '[' || c == ']')
      pattern += fmt::format("[{}]", static_cast<char>(c));
    else
      pattern += static_cast<char>(c);
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

void set_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  std::error_code error;
  // Errors go to the error_code, so a missing or unreadable path only skips a step instead of
  // throwing.
  if (fs::is_directory(path, error)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  const fs::path given(path);
  // Otherwise the parent folder opens when it exists: "/home/u/report.pdf" opens /home/u. Saving
  // then suggests "report.pdf", and opening selects the file only if it exists.
  if (given.has_parent_path() && fs::is_directory(given.parent_path(), error))
    gtk_file_chooser_set_current_folder(chooser, given.parent_path().c_str());
  if (saving && given.has_filename())
    gtk_file_chooser_set_current_name(chooser, given.filename().c_str());
  else if (fs::exists(given, error))
    gtk_file_chooser_set_filename(chooser, path.c_str());
}

// Heap state of one open chooser, owned from show_chooser until the response handler deletes it.
struct ChooserCall {
  GtkFileChooserNative* dialog;
  bool multiple;
  Responder responder;
};

json chosen_files(GtkFileChooser* chooser, bool multiple) {
  // GTK returns a list of newly allocated file names. Each name is copied into JSON and freed, and
  // then the list itself is freed.
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  json list = json::array();
  for (GSList* item = files; item; item = item->next) {
    list.push_back(static_cast<const char*>(item->data));
    g_free(item->data);
  }
  g_slist_free(files);
  if (multiple) return list;
  // A single choice answers the first path, or null when nothing was chosen.
  return list.empty() ? json() : list.front();
}

void chooser_answered(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
  // Cancel or any other closing response answers null, not an error.
  const auto answer_value = response == GTK_RESPONSE_ACCEPT
                                ? chosen_files(GTK_FILE_CHOOSER(call->dialog), call->multiple)
                                : json();
  // The answer is sent before the dialog is destroyed. The unref then releases the reference that
  // gtk_file_chooser_native_new returned.
  call->responder.answer(true, core::json_compact(answer_value));
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(call->dialog));
  g_object_unref(call->dialog);
}

Result<void> show_chooser(shell::Shell& shell, shell::PluginRequest& request, bool saving) {
  // Every argument is read and checked before any GTK object exists, so a bad one leaves no dialog
  // or pending call behind.
  auto title = optional_text(request, "title");
  if (!title) return fail(title.error());
  auto default_path = optional_text(request, "defaultPath");
  if (!default_path) return fail(default_path.error());
  auto multiple = flag(request, "multiple");
  if (!multiple) return fail(multiple.error());
  auto folders = flag(request, "directory");
  if (!folders) return fail(folders.error());
  auto filters = read_filters(request);
  if (!filters) return fail(filters.error());

  // Saving takes precedence over "directory"; "directory" alone picks folders.
  const auto action = saving ? GTK_FILE_CHOOSER_ACTION_SAVE
                      : *folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title->value_or("").c_str(), parent_window(shell), action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Multiple selection exists only when opening. The same value goes into the call so that the
  // answer's shape matches.
  gtk_file_chooser_set_select_multiple(chooser, !saving && *multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, saving);
  add_filters(chooser, *filters);
  if (*default_path) set_default_path(chooser, **default_path, saving);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The responder is copied into the call, and the request is answered later from
  // chooser_answered.
  auto* call = new ChooserCall{dialog, !saving && *multiple, request.responder};
  g_signal_connect(dialog, "response", G_CALLBACK(chooser_answered), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return {};
}

void message_answered(GtkDialog* dialog, gint, gpointer data) {
  // Any response, including closing the box, answers null after the dialog is destroyed. The heap
  // responder is freed on return.
  std::unique_ptr<Responder> responder(static_cast<Responder*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  responder->answer(true, "null");
}

Result<void> show_message(shell::Shell& shell, shell::PluginRequest& request) {
  auto message = text(request, "message");
  if (!message) return fail(message.error());
  auto title = optional_text(request, "title");
  if (!title) return fail(title.error());
  auto kind = optional_text(request, "kind");
  if (!kind) return fail(kind.error());
  // Any kind other than "warning" or "error", an absent one included, shows an information box.
  const auto type = *kind == "warning" ? GTK_MESSAGE_WARNING
                    : *kind == "error" ? GTK_MESSAGE_ERROR
                                       : GTK_MESSAGE_INFO;
  // The message goes through "%s" so its text is never read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent_window(shell), GTK_DIALOG_MODAL, type,
                                             GTK_BUTTONS_OK, "%s", message->c_str());
  // Without a title, the product name is used.
  gtk_window_set_title(GTK_WINDOW(dialog), title->value_or(shell.config.product_name).c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(message_answered),
                   new Responder(request.responder));
  gtk_widget_show(dialog);
  return {};
}

}  // namespace

shell::Plugin dialog() {
  auto handle = [](shell::Shell& shell, shell::PluginRequest& request) {
    Result<void> shown;
    if (request.command == "open" || request.command == "save")
      shown = show_chooser(shell, request, request.command == "save");
    else if (request.command == "message")
      shown = show_message(shell, request);
    else
      return false;
    // Only failures are answered here; a dialog that opened answers from its response handler.
    if (!shown) answer(request.responder, shown);
    return true;
  };
  return {"dialog", std::move(handle), {}};
}

}  // namespace plugins
