/*
 * Drives the dialog plugin's open and save commands from the page and answers the GTK file chooser
 * they show, as a user would. Each call follows one order: call() starts the command and leaves
 * its promise to settle into window.answer, chooser() pumps until a visible chooser exists, the
 * test checks and drives that dialog, and only after gtk_dialog_response does answer() wait for
 * the settled value.
 */
#include <filesystem>
#include <set>

#include "shell_fixture.h"
#include "support/temp_dir.h"

namespace {

using shell_testing::pump_until;
using shell_testing::ShellWindow;

// Returns false for every invocation; these tests use only the plugins' commands.
bool no_commands(Invocation) { return false; }

class Dialogs : public ShellWindow {
 protected:
  // The file chooser the page opened, once it shows.
  GtkFileChooserDialog* chooser() {
    GtkFileChooserDialog* found = nullptr;
    // The toplevels are listed again on each turn of the loop, because the chooser appears some
    // turns after the call starts.
    EXPECT_TRUE(pump_until([&] {
      GList* windows = gtk_window_list_toplevels();
      // Only a visible chooser counts, so one that exists but is not yet or no longer shown is
      // passed over.
      for (GList* item = windows; item; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
          found = GTK_FILE_CHOOSER_DIALOG(item->data);
      // Only the list is freed: the toplevels in it are not referenced by it.
      g_list_free(windows);
      return found != nullptr;
    })) << "no file chooser showed";
    return found;
  }

  // Starts the call in the page; its answer lands in window.answer.
  void call(const std::string& command, const std::string& args) {
    // Resetting window.answer first keeps an earlier call's result from ending answer() at once.
    // Wrapping the outcome as { value } or { error } makes even a null result non-null, so a
    // cancel (which answers { value: null }) is told apart from no answer yet. The args are
    // spliced in as JavaScript source, and the body returns without awaiting the promise.
    page("window.answer = undefined; __SOLVANE__.invoke('" + command + "', " + args +
         ").then((value) => { window.answer = { value }; }, (error) => { window.answer = { error }; });"
         "return null;");
  }
  nlohmann::json answer() {
    nlohmann::json value;
    // The assignment inside the predicate keeps the last value read, which is what is returned.
    EXPECT_TRUE(pump_until([&] { return !(value = page("return window.answer ?? null;")).is_null(); }))
        << "the dialog command never answered the page";
    return value;
  }
  testing_support::TempDir files;
};

TEST_F(Dialogs, OpenWithTitleFiltersAndSeveralFiles) {
  open(no_commands);
  // The upper-case .MOV must pass a filter that lists 'mov', and notes.txt must not pass at all.
  const auto clip = testing_support::write_file(files / "clip.MOV", "m");
  const auto song = testing_support::write_file(files / "song.flac", "s");
  testing_support::write_file(files / "notes.txt", "n");
  call("plugin:dialog|open",
       R"({ multiple: true, title: 'Importar vídeo, audio, imagen o PDF',
            filters: [{ name: 'Vídeo, audio, imagen y PDF', extensions: ['mov', 'flac', 'pdf'] }] })");
  auto* dialog = chooser();
  ASSERT_NE(dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Importar vídeo, audio, imagen o PDF");
  auto* files_chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(files_chooser));
  GtkFileFilter* filter = gtk_file_chooser_get_filter(files_chooser);
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Vídeo, audio, imagen y PDF");

  gtk_file_chooser_set_current_folder(files_chooser, files.path().c_str());
  const auto selected = [&] {
    GSList* names = gtk_file_chooser_get_filenames(files_chooser);
    const auto count = g_slist_length(names);
    g_slist_free_full(names, g_free);
    return count;
  };
  // Everything the filter shows: the upper-case extension counts, the text file does not.
  EXPECT_TRUE(pump_until([&] {
    // Selecting again on each turn covers a folder listing that fills in later; the two matching
    // files must both end up selected.
    gtk_file_chooser_select_all(files_chooser);
    return selected() >= 2;
  })) << "the chooser never listed the two files to select";
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  const auto value = answer()["value"];
  ASSERT_TRUE(value.is_array()) << value;
  // Compared as sets, since the order of the chosen paths is not fixed.
  EXPECT_EQ(std::set<std::string>(value.begin(), value.end()),
            (std::set<std::string>{clip.string(), song.string()}));
}

TEST_F(Dialogs, SaveOffersTheDefaultPathAndCancelAnswersNull) {
  open(no_commands);
  const auto output = files / "clip - QRX.mp4";
  call("plugin:dialog|save", "{ title: 'Guardar', defaultPath: '" + output.string() + "' }");
  auto* dialog = chooser();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(pump_until([&] {
    gchar* offered = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    // Mapped and holding the default path, e.g. the folder with clip - QRX.mp4, before it is
    // accepted.
    const bool ready = gtk_widget_get_mapped(GTK_WIDGET(dialog)) && offered && output == offered;
    g_free(offered);
    return ready;
  })) << "the chooser never showed with " << output << " filled in";
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(answer(), nlohmann::json({{"value", output.string()}}));

  // An open with no options, cancelled, must answer { value: null } rather than an error.
  call("plugin:dialog|open", "{}");
  dialog = chooser();
  ASSERT_NE(dialog, nullptr);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(answer(), nlohmann::json({{"value", nullptr}}));
}

}  // namespace
