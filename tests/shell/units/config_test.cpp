/*
 * Checks the shell's built-in configuration and the permission rules read from it. The
 * configuration is checked for its identity, version and single main window. Semantic version text
 * is checked for what it accepts and how it splits. Which plugin commands are granted, how such
 * command names split, and which addresses the opener accepts are checked against the
 * configuration's grants. Each test builds the configuration afresh through build_app_config.
 */
#include <gtest/gtest.h>

#include "shell/app_config.h"
#include "shell/grants.h"

namespace {

TEST(AppConfig, IdentityWindowAndSecurity) {
  auto config = app_config::build_app_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->product_name, "Solvane Tools");
  EXPECT_EQ(config->version_text, "1.0.0");
  EXPECT_EQ(config->version.major, 1u);
  EXPECT_EQ(config->identifier, "com.solvane.tools");
  EXPECT_FALSE(config->content_security_policy);
  ASSERT_EQ(config->windows.size(), 1u);
  const auto* main = app_config::find_window(*config, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "Solvane Tools");
  EXPECT_EQ(main->page, "index.html");
  // The four sizes are compared as one tuple, so a mismatch reports all of them together.
  EXPECT_EQ(std::tuple(main->width, main->height, main->min_width, main->min_height),
            std::tuple(450, 800, 360, 640));
  EXPECT_TRUE(main->resizable && main->decorations && main->accepts_dropped_files);
  EXPECT_FALSE(main->always_on_top || main->fullscreen || main->maximized || main->center);
  EXPECT_EQ(main->scroll_bar_style, "fluentOverlay");
}

TEST(AppConfig, SemanticVersions) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // Per these cases, a version needs exactly three dot-separated numbers with no leading zero and
  // no empty or negative part. An optional pre-release after '-' and build after '+' must each be
  // non-empty.
  const Case cases[] = {
      {"1.0.0", true},          {"0.12.345", true},    {"1.2.3-beta.1+build.5", true},
      {"1.0", false},           {"1.0.0.0", false},    {"01.0.0", false},
      {"1.0.0-", false},        {"a.b.c", false},      {"1..0", false},
      {"", false},              {"1.0.0+", false},     {"1.0.-1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(app_config::parse_semver(c.text).has_value(), c.valid);
  }
  // The full form splits into 1, 2 and 3, pre-release "beta.1" and build "build.5", without the
  // separators.
  auto version = app_config::parse_semver("1.2.3-beta.1+build.5");
  ASSERT_TRUE(version);
  EXPECT_EQ(std::tuple(version->major, version->minor, version->patch), std::tuple(1u, 2u, 3u));
  EXPECT_EQ(version->pre_release, "beta.1");
  EXPECT_EQ(version->build, "build.5");
}

TEST(Grants, OnlyTheListedShellCommands) {
  const auto config = app_config::build_app_config();
  ASSERT_TRUE(config);
  struct Case {
    std::string_view name;
    bool granted;
  };
  // Grants go by single command, not by whole plugin. Within the window plugin, toggle_maximize
  // and inner_size are granted while set_size, close and set_always_on_top are not. Neither fs
  // write_file nor shell execute is granted.
  const Case cases[] = {
      {"plugin:window|set_always_on_top", false}, {"plugin:window|set_size", false},
      {"plugin:window|start_dragging", false},    {"plugin:window|close", false},
      {"plugin:window|toggle_maximize", true},    {"plugin:window|inner_size", true},
      {"plugin:fs|read_text_file", true},         {"plugin:fs|write_file", false},
      {"plugin:fs|remove", false},                {"plugin:opener|open_url", true},
      {"plugin:opener|open_path", false},         {"plugin:opener|reveal_item_in_dir", true},
      {"plugin:dialog|open", true},               {"plugin:dialog|ask", false},
      {"plugin:store|save", true},                {"plugin:path|join", true},
      {"plugin:event|listen", true},              {"plugin:shell|execute", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grants::is_granted(config->grants, c.name), c.granted);
  }
}

TEST(Grants, PluginCommandNames) {
  // A plugin name is "plugin:" then the plugin and the command, split at '|'. The refusal joins
  // the two with a dot.
  auto command = grants::split_plugin_command("plugin:window|set_always_on_top");
  ASSERT_TRUE(command);
  EXPECT_EQ(grants::refusal(*command), "window.set_always_on_top not allowed");
  // A name missing the prefix or the bar, or with an empty plugin or command part, gives no
  // command at all.
  for (const auto* name : {"plugin:|x", "plugin:fs|", "plugin:fs", "fs|exists", "exec_media_cli"})
    EXPECT_FALSE(grants::split_plugin_command(name)) << name;
}

TEST(Grants, OpenerAddresses) {
  const auto config = app_config::build_app_config();
  ASSERT_TRUE(config);
  struct Case {
    std::string_view url;
    bool allowed;
  };
  // Only http, https, mailto and tel addresses are expected to pass, with the scheme matched
  // regardless of case. An http address with no host and "https:" without slashes are refused. So
  // are the file, javascript and ftp schemes and the shell's own scheme.
  const Case cases[] = {
      {"https://example.com/a?b", true}, {"http://example.com", true}, {"HTTPS://EXAMPLE.COM", true},
      {"mailto:ana@example.com", true},  {"tel:+34600000000", true},   {"http://", false},
      {"file:///etc/passwd", false},     {"javascript:alert(1)", false}, {"ftp://example.com", false},
      {"solvane://localhost/", false},   {"https:example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(grants::url_allowed(config->grants, c.url), c.allowed);
  }
}

}  // namespace
