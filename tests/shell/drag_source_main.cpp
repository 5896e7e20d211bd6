// Test helper: another application to drag files from. Shows a 200 × 200 window whose whole
// area drags the given files as a text/uri-list, and writes the window's centre on the screen
// ("x y") to POSITION_FILE once it is mapped.
//
//   shell_drag_source POSITION_FILE PATH...

#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<gchar*> uris;
std::string position_file;

void give_uris(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gtk_selection_data_set_uris(data, uris.data());
}

gboolean report_position(gpointer window) {
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
  if (FILE* file = std::fopen(position_file.c_str(), "w")) {
    std::fprintf(file, "%d %d\n", x + 100, y + 100);
    std::fclose(file);
  }
  return G_SOURCE_REMOVE;
}

gboolean on_map(GtkWidget* window, GdkEvent*, gpointer) {
  // The window manager may still move the frame right after mapping.
  g_timeout_add(200, report_position, window);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) return 2;
  position_file = argv[1];
  for (int i = 2; i < argc; ++i) uris.push_back(g_filename_to_uri(argv[i], nullptr, nullptr));
  uris.push_back(nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(give_uris), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
}
