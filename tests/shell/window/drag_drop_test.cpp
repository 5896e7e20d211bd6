#include <signal.h>

#include <fstream>

#include "shell_fixture.h"
#include "support/temp_dir.h"

// Xlib's macros last: None and Bool would break the test framework's headers.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#undef None
#undef Bool

namespace {

using namespace std::chrono_literals;
using shell_testing::pump_for;
using shell_testing::pump_until;
using shell_testing::ShellWindow;

bool no_commands(Invocation) { return false; }

struct Point {
  int x, y;
};

// Another application showing files to drag; ended with the test.
struct DragSource {
  GPid pid = 0;
  Point centre{};

  DragSource(const std::filesystem::path& position_file, const std::vector<std::string>& paths) {
    std::vector<std::string> argv{SOLVANE_DRAG_SOURCE, position_file.string()};
    argv.insert(argv.end(), paths.begin(), paths.end());
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    EXPECT_TRUE(g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, nullptr));
    EXPECT_TRUE(pump_until([&] {
      std::ifstream file(position_file);
      return static_cast<bool>(file >> centre.x >> centre.y);
    })) << "the drag source never showed its window";
  }
  ~DragSource() {
    if (pid) ::kill(pid, SIGTERM);
  }
};

// The pointer, moved and pressed through the X server as a user's mouse would.
struct Pointer {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());

  void move(Point to) {
    XTestFakeMotionEvent(display, -1, to.x, to.y, 0);
    XFlush(display);
    pump_for(15ms);
  }
  void glide(Point from, Point to, int steps = 25) {
    for (int i = 1; i <= steps; ++i)
      move({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
  }
  void button(bool pressed) {
    XTestFakeButtonEvent(display, 1, pressed, 0);
    XFlush(display);
    pump_for(50ms);
  }
};

class DragDrop : public ShellWindow {
 protected:
  Point window_centre() {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(shell_->window->window)), &x, &y);
    return {x + 225, y + 400};
  }
  // Keeps the pointer moving a pixel to and fro over the window until the page has seen the drag
  // over it, as a hovering hand does: a busy drag source merges its motion events, so the glide
  // alone may reach the window as a single move.
  bool hover_until_over(Pointer& pointer) {
    int step = 0;
    return pump_until([&] {
      const auto centre = window_centre();
      pointer.move({centre.x + ++step % 2, centre.y});
      return page("return drags.some((e) => e.type === 'over');") == true;
    });
  }
  void listen() {
    page("window.drags = []; __SOLVANE__.listen('drag-drop', (event) => drags.push(event)); return null;");
  }
  nlohmann::json types() {
    return page("return drags.map((event) => event.type).filter((type, i, all) =>"
                "  type !== 'over' || all[i - 1] !== 'over');");
  }
  testing_support::TempDir files;
};

TEST_F(DragDrop, FilesDroppedFromAnotherApplicationReachThePage) {
  open(no_commands);
  listen();
  const std::vector<std::string> paths{(files / "clip 1.mov").string(), (files / "été.pdf").string()};
  DragSource source(files / "position", paths);
  Pointer pointer;
  pointer.move(source.centre);
  pointer.button(true);
  pointer.glide(source.centre, window_centre());
  ASSERT_TRUE(hover_until_over(pointer)) << "the drag never moved over the window: " << page("return drags;").dump();
  pointer.button(false);
  ASSERT_TRUE(pump_until([&] { return page("return drags.some((e) => e.type === 'drop');") == true; }))
      << "the files were never dropped: " << page("return drags;").dump();
  EXPECT_EQ(types(), nlohmann::json({"enter", "over", "drop"}));
  const auto drags = page("return drags;");
  EXPECT_EQ(drags.front()["paths"], nlohmann::json(paths));
  EXPECT_EQ(drags.back()["paths"], nlohmann::json(paths));
  // The page's own DOM never saw the files: the window still shows the application's page.
  EXPECT_EQ(page("return location.href;"), "solvane://localhost/index.html");
}

TEST_F(DragDrop, ADragThatGoesAwayEndsWithLeave) {
  open(no_commands);
  listen();
  DragSource source(files / "position", {(files / "a.mp3").string()});
  Pointer pointer;
  pointer.move(source.centre);
  pointer.button(true);
  pointer.glide(source.centre, window_centre());
  ASSERT_TRUE(hover_until_over(pointer)) << "the drag never moved over the window: " << page("return drags;").dump();
  pointer.glide(window_centre(), source.centre);
  ASSERT_TRUE(pump_until([&] { return page("return drags.some((e) => e.type === 'leave');") == true; }))
      << "the drag never left the window: " << page("return drags;").dump();
  pointer.button(false);
  pump_for(200ms);
  EXPECT_EQ(types(), nlohmann::json({"enter", "over", "leave"}));
}

}  // namespace
