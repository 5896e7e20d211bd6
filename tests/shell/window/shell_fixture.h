#pragma once
// A shell opened in the test process on the private display of with_display.sh, its page loaded,
// with helpers to run script in the page and to look at the window from outside.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace shell_testing {

// How long a test waits for the window, its page or the window manager before it fails: long
// enough for a machine busy with other work.
inline constexpr std::chrono::seconds kPatience{60};

// Runs the main loop until `done` or the time limit; false on the time limit.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience);
void pump_for(std::chrono::milliseconds time);

// Stdout of a program run to its end.
std::string run_program(const std::vector<std::string>& argv);

class ShellWindow : public ::testing::Test {
 protected:
  // Home and data folders of their own, then GTK, once per process.
  static void SetUpTestSuite();
  void TearDown() override;

  // Opens the shell with the real plugins (the opener's launcher replaced) and waits for the page.
  void open(shell::CommandHandler handler);
  // The value of an async function body run in the page, as JSON.
  nlohmann::json page(const std::string& body);
  // The X window of the shell's window, as xprop and xwininfo take it ("0x1a00003").
  std::string x_window_id() const;
  // The _NET_WM_STATE atoms the window manager set on the window.
  std::string wm_state() const;

  static std::filesystem::path home();

  std::unique_ptr<shell::Shell> shell_;
  std::vector<std::string> launched_;  // addresses the opener was asked to open
};

}  // namespace shell_testing
