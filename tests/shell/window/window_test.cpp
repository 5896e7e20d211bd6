/*
 * Drives the shell's main window under an X server and checks what the window manager and the page
 * each see of it: the size limits, the keep-above state, lookup by label, and which shell commands
 * the page may call. Each test opens the window through the fixture with the application's command
 * handler. It then reads state back through X tools run as child programs, or by running script in
 * the page with page(). The window manager applies requests later, so every state change is
 * followed by pump_until, which turns the main loop until the predicate holds or patience runs
 * out.
 */
#include <regex>

#include <fmt/format.h>

#include "commands/invocation.h"
#include "shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using shell_testing::pump_until;
using shell_testing::run_program;
using shell_testing::ShellWindow;

// Width and height of the window's client area as the X server has it.
std::pair<int, int> x_size(const std::string& id) {
  // Reads the size from xwininfo's text report; if a field were absent, std::stoi would get an
  // empty submatch and throw, failing the test.
  const auto info = run_program({"xwininfo", "-id", id});
  std::smatch width, height;
  std::regex_search(info, width, std::regex("Width: (\\d+)"));
  std::regex_search(info, height, std::regex("Height: (\\d+)"));
  return {std::stoi(width[1]), std::stoi(height[1])};
}

TEST_F(ShellWindow, OpensAt450By800AndNeverBelow360By640) {
  open(commands::handle_invocation);
  const auto id = x_window_id();
  EXPECT_EQ(x_size(id), std::pair(450, 800));
  // The minimum size is read from the size hints the window publishes to the window manager, in
  // the form xprop prints them.
  EXPECT_NE(run_program({"xprop", "-id", id, "WM_NORMAL_HINTS"}).find("minimum size: 360 by 640"),
            std::string::npos);
  EXPECT_EQ(run_program({"xprop", "-id", id, "WM_NAME"}), "WM_NAME(STRING) = \"Solvane Tools\"\n");

  auto* window = shell_->window->window;
  // A request below the minimum: the pump waits for any change from 450 × 800, and the size that
  // results must be clamped to 360 × 640, not the 200 × 300 asked for.
  gtk_window_resize(window, 200, 300);
  EXPECT_TRUE(pump_until([&] { return x_size(id) != std::pair(450, 800); }))
      << "the window manager never applied the resize to 200 × 300";
  EXPECT_EQ(x_size(id), std::pair(360, 640));

  gtk_window_resize(window, 1000, 900);
  // Growing has no limit, so the exact size must reach X; the page then polls innerWidth for up to
  // 30 s because the web view learns of the new size after the X server does.
  EXPECT_TRUE(pump_until([&] { return x_size(id) == std::pair(1000, 900); }))
      << "the window never reached 1000 × 900; it is " << testing::PrintToString(x_size(id));
  EXPECT_EQ(page("const end = Date.now() + 30000;"
                 "while (innerWidth !== 1000 && Date.now() < end)"
                 "  await new Promise((resolve) => setTimeout(resolve, 10));"
                 "return [innerWidth, innerHeight];"),
            nlohmann::json({1000, 900}));
}

TEST_F(ShellWindow, KeepAboveFollowsTheApplicationsCommandOnly) {
  open(commands::handle_invocation);
  // Keep-above is read from the _NET_WM_STATE list the window manager keeps, so the test sees the
  // state it applied rather than what GTK requested.
  const auto above = [&] { return wm_state().find("_NET_WM_STATE_ABOVE") != std::string::npos; };
  EXPECT_FALSE(above());

  // The application's command answers null as soon as it has made the request; the state itself
  // changes later, hence the pump.
  EXPECT_EQ(page("return await __SOLVANE__.invoke('set_window_always_on_top', {enabled: true});"), nullptr);
  EXPECT_TRUE(pump_until(above)) << "the window never went above the others";

  // The shell's own window command is not granted to the page and changes nothing.
  EXPECT_EQ(page("return await __SOLVANE__.invoke('plugin:window|set_always_on_top', {value: false})"
                 "  .catch((error) => error);"),
            "window.set_always_on_top not allowed");
  // A fixed wait rather than pump_until: the claim is that nothing changes, which no predicate can
  // wait for, so a stray request gets 200 ms to land before the check.
  shell_testing::pump_for(200ms);
  EXPECT_TRUE(above());

  EXPECT_EQ(page("return await __SOLVANE__.invoke('set_window_always_on_top', {enabled: false});"), nullptr);
  EXPECT_TRUE(pump_until([&] { return !above(); })) << "the window never came back down";
}

TEST_F(ShellWindow, WindowsAreFoundByTheirLabel) {
  open(commands::handle_invocation);
  // Lookup is by exact label: 'Main' differs only in case and must not match, and 'settings' names
  // no window.
  EXPECT_TRUE(shell_->app.window_by_label("main"));
  EXPECT_FALSE(shell_->app.window_by_label("Main"));
  EXPECT_FALSE(shell_->app.window_by_label("settings"));
}

TEST_F(ShellWindow, EveryGrantedShellCommandAnswers) {
  open(commands::handle_invocation);
  nlohmann::json names = nlohmann::json::array();
  for (const auto& name : shell_->config.grants.commands)
    if (!name.starts_with("plugin:dialog|")) names.push_back(name);  // those wait for the user
  // One shared argument object carries every parameter any probed command reads, so each gets past
  // argument parsing; results are wrapped as value or error so that a rejection does not stop the
  // loop, and the 50 ms sleep lets emitted events reach the listener before probes is read.
  const auto answers = page(fmt::format(R"(
    window.probes = [];
    __SOLVANE__.listen('probe', (payload) => probes.push(payload));
    const args = {{ path: 'granted.json', key: 'k', value: 1, paths: ['/v', 'a.mov'], directory: 'home',
                   url: 'https://example.com/', event: 'probe', payload: {{ n: 1 }}, target: 'main' }};
    const answers = {{}};
    for (const name of {})
      answers[name] = await __SOLVANE__.invoke(name, args).then((value) => ({{ value }}), (error) => ({{ error }}));
    await __SOLVANE__.invoke('plugin:event|emit_to', {{ ...args, target: {{ kind: 'WebviewWindow', label: 'other' }} }})
      .catch(() => null);
    answers.badEvent = await __SOLVANE__.invoke('plugin:event|emit', {{ event: 'a b' }}).catch((error) => error);
    await new Promise((resolve) => setTimeout(resolve, 50));
    answers.probes = probes;
    return answers;)", names.dump()));
  for (const auto& name : names) {
    SCOPED_TRACE(name.get<std::string>());
    // A granted name that has no handler answers an error ending in ' not found'; any other error,
    // such as bad arguments, still shows that the command exists.
    ASSERT_TRUE(answers.contains(name));
    const auto error = answers[name].value("error", "");
    EXPECT_FALSE(error.ends_with(" not found")) << error;
  }
  EXPECT_EQ(answers["plugin:window|get_all_windows"]["value"], nlohmann::json({"main"}));
  EXPECT_EQ(answers["plugin:window|theme"]["value"], "light");
  EXPECT_EQ(answers["plugin:window|available_monitors"]["value"][0]["size"],
            nlohmann::json::parse(R"({"width": 1280, "height": 1024})"));
  // Only the member count of the position is checked, not the coordinates.
  EXPECT_EQ(answers["plugin:window|inner_position"]["value"].size(), 2u);
  // emit and emit_to "main" reach the page's listeners; emit_to another window does not.
  EXPECT_EQ(answers["probes"], nlohmann::json::parse(R"([{"n": 1}, {"n": 1}])"));
  // An event name containing a space is refused during argument checks, so nothing is emitted for
  // it.
  EXPECT_TRUE(answers["badEvent"].get<std::string>().starts_with("invalid args `event` for command `emit`"));
}

TEST_F(ShellWindow, MaximizeToggleIsGranted) {
  open(commands::handle_invocation);
  EXPECT_EQ(page("await __SOLVANE__.invoke('plugin:window|toggle_maximize');"
                 "return null;"),
            nullptr);
  // toggle_maximize answers before the window manager acts, so the vertical maximized flag is
  // polled, and is_maximized is asked only once the window manager has applied it.
  EXPECT_TRUE(pump_until([&] { return wm_state().find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos; }))
      << "the window manager never maximized the window";
  EXPECT_EQ(page("return await __SOLVANE__.invoke('plugin:window|is_maximized');"), true);
}

}  // namespace
