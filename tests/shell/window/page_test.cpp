#include <filesystem>

#include <fmt/format.h>

#include "support/temp_dir.h"
#include "shell_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell_testing::ShellWindow;

bool no_commands(Invocation) { return false; }

// The page's bytes of a path, as a list of numbers.
std::string fetch_bytes(std::string_view path) {
  // The doubled braces are fmt escapes for the object literal; the path is placed between quotes
  // as it stands, so it must not contain a quote.
  return fmt::format(
      "const response = await fetch('{}');"
      "return {{ status: response.status, type: response.headers.get('content-type'),"
      "          bytes: Array.from(new Uint8Array(await response.arrayBuffer())) }};",
      path);
}

nlohmann::json file_bytes(const fs::path& file) {
  const auto text = testing_support::read_file(file);
  nlohmann::json list = nlohmann::json::array();
  // Reading each byte as unsigned char gives 0..255, the same numbers as the page's Uint8Array,
  // where a plain char could give negatives.
  for (const unsigned char byte : text) list.push_back(byte);
  return list;
}

TEST_F(ShellWindow, ThePageComesFromTheAssetTable) {
  open(no_commands);
  EXPECT_EQ(page("return [location.href, document.title, window.__SOLVANE__.inApp];"),
            nlohmann::json({"solvane://localhost/index.html", "Solvane Tools", true}));
  for (const auto& item : fs::recursive_directory_iterator(SOLVANE_PAGE_DIR)) {
    // Every regular file of at most 1 MiB (1048576 bytes) under the page folder must come back
    // with status 200 and its exact bytes; larger files are skipped.
    if (!item.is_regular_file() || fs::file_size(item.path()) > 1024 * 1024) continue;
    // For example SOLVANE_PAGE_DIR/assets/app.js becomes /assets/app.js, with forward slashes on
    // any platform.
    const auto path = "/" + item.path().lexically_relative(SOLVANE_PAGE_DIR).generic_string();
    SCOPED_TRACE(path);
    const auto fetched = page(fetch_bytes(path));
    EXPECT_EQ(fetched["status"], 200);
    EXPECT_EQ(fetched["bytes"], file_bytes(item.path()));
  }
  // An unknown route gets index.html itself, typed text/html, rather than an error status.
  const auto unknown = page(fetch_bytes("/no/such/route"));
  EXPECT_EQ(unknown["bytes"], file_bytes(fs::path(SOLVANE_PAGE_DIR) / "index.html"));
  EXPECT_EQ(unknown["type"], "text/html");
}

TEST_F(ShellWindow, TheWindowNeverLeavesTheApplicationsOrigin) {
  open(no_commands);
  // Three clicks: an https link with target _blank, a mailto link clicked with Ctrl, and a file:
  // link with target _blank.
  page(R"(
    const link = document.createElement('a');
    link.href = 'https://example.com/stabilize'; link.target = '_blank'; link.textContent = 'x';
    document.body.append(link);
    link.click();
    const mail = document.createElement('a');
    mail.href = 'mailto:ana@example.com'; mail.textContent = 'y';
    document.body.append(mail);
    mail.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
    const file = document.createElement('a');
    file.href = 'file:///etc/passwd'; file.target = '_blank';
    document.body.append(file);
    file.click();
    return null;)");
  EXPECT_TRUE(shell_testing::pump_until([&] { return launched_.size() >= 2; }))
      << "the opener was not asked for both links";
  // Exactly the first two, in click order; the file: link never reaches the opener.
  EXPECT_EQ(launched_, (std::vector<std::string>{"https://example.com/stabilize", "mailto:ana@example.com"}));

  // Neither a direct navigation nor window.open may move the page or call the opener; the 300 ms
  // pump leaves time for either to show up late.
  page("location.href = 'https://example.com/elsewhere'; return null;");
  page("window.open('https://example.com/popup'); return null;");
  shell_testing::pump_for(300ms);
  EXPECT_EQ(page("return location.href;"), "solvane://localhost/index.html");
  EXPECT_EQ(launched_.size(), 2u);
}

TEST_F(ShellWindow, TheBridgeOpensLinksByTheOpenersRule) {
  open(no_commands);
  // A listener after the bridge's keeps the window from following the links the bridge leaves
  // alone, so what opens is what the bridge script took.
  page(R"(
    window.addEventListener('click', (click) => click.preventDefault());
    const cases = [
      ['https://example.com/1', '_blank', {}],
      ['https://example.com/2', '_blank', { metaKey: true }],
      ['https://example.com/3', '_blank', { altKey: true }],
      ['https://example.com/4', '', {}],
      ['https://example.com/5', '', { ctrlKey: true }],
      ['tel:+34600000006', '', { shiftKey: true }],
      ['https://example.com/7', '', { ctrlKey: true, metaKey: true }],
      ['https://example.com/8', '', { shiftKey: true, altKey: true }],
      ['https://example.com/9', '_blank', { button: 1 }],
      ['ftp://example.com/10', '_blank', {}],
      ['HTTPS://example.com/11', '_self', { shiftKey: true }],
    ];
    for (const [href, target, keys] of cases) {
      const link = document.createElement('a');
      link.href = href;
      link.target = target;
      link.append(document.createElement('span'));
      document.body.append(link);
      link.firstChild.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ...keys }));
    }
    return null;)");
  EXPECT_TRUE(shell_testing::pump_until([&] { return launched_.size() >= 4; }))
      << "the opener was asked for " << launched_.size() << " of the 4 links";
  shell_testing::pump_for(300ms);  // room for a link that should stay closed
  EXPECT_EQ(launched_, (std::vector<std::string>{"https://example.com/1", "https://example.com/5",
                                                 "tel:+34600000006", "https://example.com/11"}));
  EXPECT_EQ(page("return location.href;"), "solvane://localhost/index.html");
}

TEST_F(ShellWindow, FileSystemReadsStayInsideTheScope) {
  open(no_commands);
  // Mixed \r\n and \n line ends, which read_text_file_lines must both split on.
  testing_support::write_file(home() / "clips/notes.txt", "uno\r\ndos\ntres");
  // A link inside the home that points out of it, for the fifth call.
  fs::create_directory_symlink("/etc", home() / "clips/etc");
  const auto answers = page(fmt::format(R"(
    const call = (cmd, args) => __SOLVANE__.invoke(cmd, args).then(
      (value) => ({{ resolved: value }}), (error) => ({{ rejected: error }}));
    const home = '{}';
    return await Promise.all([
      call('plugin:fs|read_text_file_lines', {{ path: home + '/clips/notes.txt' }}),
      call('plugin:fs|exists', {{ path: home + '/clips/../clips/notes.txt' }}),
      call('plugin:fs|read_dir', {{ path: home + '/clips' }}),
      call('plugin:fs|read_text_file', {{ path: '/etc/hostname' }}),
      call('plugin:fs|read_text_file', {{ path: home + '/clips/etc/hostname' }}),
      call('plugin:fs|read_file', {{ path: home + '/{}' }}),
      call('plugin:fs|write_text_file', {{ path: home + '/x', data: 'x' }}),
    ]);)", home().string(), fs::path("/etc/hostname").lexically_relative(home()).string()));
  EXPECT_EQ(answers[0]["resolved"], nlohmann::json({"uno", "dos", "tres"}));
  // A path that goes up with .. but ends inside the scope is allowed.
  EXPECT_EQ(answers[1]["resolved"], true);
  EXPECT_EQ(answers[2]["resolved"][1]["name"], "notes.txt");
  EXPECT_EQ(answers[3]["rejected"], "forbidden path: /etc/hostname");
  // Reading through the link is refused, and the error names the path as it was given, not its
  // target.
  EXPECT_EQ(answers[4]["rejected"], "forbidden path: " + (home() / "clips/etc/hostname").string());
  EXPECT_TRUE(answers[5]["rejected"].get<std::string>().starts_with("forbidden path: "));
  // Writes are refused as not allowed, before any question of scope.
  EXPECT_EQ(answers[6]["rejected"], "fs.write_text_file not allowed");
}

TEST_F(ShellWindow, StoreAndPathCommands) {
  open(no_commands);
  // The entries are set, saved, then read back; a load of a path that climbs out of the store
  // folder is caught so its error text becomes the answer.
  const auto answers = page(R"(
    const invoke = __SOLVANE__.invoke;
    const store = { path: 'settings.json' };
    await invoke('plugin:store|load', store);
    await invoke('plugin:store|set', { ...store, key: 'ffmpegPath', value: '/usr/bin/ffmpeg' });
    await invoke('plugin:store|set', { ...store, key: 'setupSkipped', value: true });
    await invoke('plugin:store|save', store);
    return {
      got: await invoke('plugin:store|get', { ...store, key: 'ffmpegPath' }),
      missing: await invoke('plugin:store|get', { ...store, key: 'slogExportEngine' }),
      entries: await invoke('plugin:store|entries', store),
      escape: await invoke('plugin:store|load', { path: '../escape.json' }).catch((e) => e),
      joined: await invoke('plugin:path|join', { paths: ['/v', 'clip - QRX.mp4'] }),
      dirname: await invoke('plugin:path|dirname', { path: '/v/clip.mp4' }),
      basename: await invoke('plugin:path|basename', { path: '/v/clip.mp4' }),
      home: await invoke('plugin:path|resolve_directory', { directory: 'home' }),
      version: await invoke('plugin:app|version'),
    };)");
  EXPECT_EQ(answers["got"], "/usr/bin/ffmpeg");
  EXPECT_EQ(answers["missing"], nullptr);
  // Compared as arrays, so the order of the entries counts too.
  EXPECT_EQ(answers["entries"], nlohmann::json::parse(R"([["ffmpegPath","/usr/bin/ffmpeg"],["setupSkipped",true]])"));
  EXPECT_EQ(answers["escape"], "invalid store path `../escape.json`");
  EXPECT_EQ(answers["joined"], "/v/clip - QRX.mp4");
  EXPECT_EQ(answers["dirname"], "/v");
  EXPECT_EQ(answers["basename"], "clip.mp4");
  EXPECT_EQ(answers["home"], home().string());
  EXPECT_EQ(answers["version"], "1.0.0");
  // The saved file lands under the data folder that SetUpTestSuite set as XDG_DATA_HOME.
  const auto saved = nlohmann::json::parse(
      testing_support::read_file(home() / "data/com.solvane.tools/settings.json"));
  EXPECT_EQ(saved, nlohmann::json::parse(R"({"ffmpegPath":"/usr/bin/ffmpeg","setupSkipped":true})"));
}

}  // namespace

namespace {

TEST_F(ShellWindow, RevealOpensTheFoldersWithoutAFileManager) {
  // No session bus, so no file manager service: the folders themselves open.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  open(no_commands);
  const auto first = testing_support::write_file(home() / "reveal/a b/clip.mov", "m");
  const auto second = testing_support::write_file(home() / "reveal/a b/song.wav", "s");
  const auto third = testing_support::write_file(home() / "reveal/out.webp", "w");
  const auto answers = page(fmt::format(R"(
    const call = (paths) => __SOLVANE__.invoke('plugin:opener|reveal_item_in_dir', {{ paths }}).then(
      (value) => ({{ resolved: value }}), (error) => ({{ rejected: error }}));
    return [await call(['{}', '{}', '{}']), await call(['{}/missing.mov'])];)",
      first.string(), second.string(), third.string(), home().string()));
  // Three files in two folders open two folder URIs, each folder once: reveal before reveal/a b,
  // not the order the files were passed in, with the space percent-encoded.
  EXPECT_EQ(answers[0], nlohmann::json({{"resolved", nullptr}}));
  // A missing file is rejected with a message naming the path and the operating system's error.
  EXPECT_EQ(answers[1]["rejected"],
            (home() / "missing.mov").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(launched_, (std::vector<std::string>{"file://" + (home() / "reveal").string(),
                                                 "file://" + (home() / "reveal/a%20b").string()}));
}

}  // namespace
