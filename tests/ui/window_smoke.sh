#!/usr/bin/env bash
# The real application window on a private display shows the page: its home screen with the
# logo, the centred column at the window's 450 × 800, and the drifting background. A picture of
# the window is saved for a person to look at ($SOLVANE_UI_SHOTS, else <tmp>/ui-shots). Then the
# scroll bars of the smallest window, and the keyboard with real X key events (xdotool).
#   window_smoke.sh BUILD/solvane-tools
set -uo pipefail
app=$1
here=$(cd "$(dirname "$0")" && pwd)
shots=${SOLVANE_UI_SHOTS:-${TMPDIR:-/tmp}/ui-shots}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$shots"
marker="$work/home/picture-taken"

# Runs in the page once it has loaded; it waits for the picture before it answers, since the
# application closes with the answer.
cat >"$work/home.js" <<EOF
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
// The check's value once it has one; null after a minute (what never happened shows as a wrong
// answer).
const until = async (check) => {
  const end = Date.now() + 60000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) return null;
    await wait(50);
  }
};
const button = await until(() => [...document.querySelectorAll("button")].find((b) => b.textContent === "Importar archivo(s)…"));
const logo = document.querySelector("img.logo-wordmark");
await until(() => logo && logo.complete && logo.naturalWidth > 0);
const background = document.querySelector(".gradient-bg");
const drift = () => background.style.getPropertyValue("--gx");
const before = await until(drift);
// The drift starts at its slowest and moves on animation frames only.
await until(() => drift() !== before);
const after = drift();
await until(() => __SOLVANE__.invoke("plugin:fs|exists", { path: "$marker" }));
const column = document.querySelector(".phone-frame").getBoundingClientRect();
// Pairs, since the window's JSON does not keep an object's key order.
return [
  ["title", document.title],
  ["button", button ? button.textContent : null],
  ["logo", [logo.naturalWidth, logo.naturalHeight, logo.alt]],
  ["viewport", [innerWidth, innerHeight]],
  ["column", [Math.round(column.left), Math.round(column.width)]],
  ["footer", document.querySelector(".app-footer-text")?.textContent ?? null],
  ["drifting", before !== "" && after !== "" && before !== after],
];
EOF

# Sourced on the display: waits for the application's window and sets $window to its id.
cat >"$work/find_window.sh" <<EOF
source "$here/../support/wait_until.sh"
find_window() {
  window=\$(xwininfo -root -tree 2>/dev/null | awk '/"Solvane Tools"/ { print \$1; exit }')
  [[ -n \$window ]]
}
wait_until 60 find_window || echo "the application's window never showed within 60 s" >&2
EOF

# Runs the application on a private display: $work/NAME.js runs in its page, $work/NAME.sh
# starts it and works the display. The page's answer ($answer) must start with EXPECTED.
#   run_window NAME WHAT EXPECTED
run_window() {
  local name=$1 what=$2 expected=$3
  HOME="$work/home" XDG_DATA_HOME="$work/data" SOLVANE_TEST_SCRIPT="$work/$name.js" \
    timeout 420 "$here/../shell/with_display.sh" bash "$work/$name.sh"
  answer=$(cat "$work/$name-answer")
  if [[ "$answer" != "$expected"* ]]; then
    printf 'FAILED %s\n  expected: %s…\n  actual:   %s\n' "$what" "$expected" "$answer"
    cat "$work/$name-errors"
    exit 1
  fi
}

# On the display: start the application, wait for its window, take its picture, let the page
# answer.
cat >"$work/home.sh" <<EOF
"$app" >"$work/home-answer" 2>"$work/home-errors" &
app_pid=\$!
source "$work/find_window.sh"
sleep 1.5
[[ -n \${window:-} ]] && import -window "\$window" "$shots/window-450x800.png"
touch "$marker"
wait \$app_pid
EOF

run_window home "the window page" \
  '[["title","Solvane Tools"],["button","Importar archivo(s)…"],["logo",[250,65,"Solvane Tools v1.0"]],["viewport",[450,800]],["column",[12,426]],["footer","S-Log3 Sony → Rec.709 con LUT .cube"],["drifting",true]]'
if [[ ! -s "$shots/window-450x800.png" ]]; then
  echo "FAILED no picture of the window"
  exit 1
fi
echo "the window shows the page; picture in $shots/window-450x800.png"

# The scroll bars never cover a control: in the smallest window (360 × 640) a log clip's export
# screen with the stabilization block is taller than the middle area, which scrolls; every
# control ends left of the scroll bar, whether the web view lays its scroll bars out or draws
# them over the content. Then the options drawer with its log is taller than it may be: its
# scroll bar is laid out 6 px wide beside its controls. A picture of each is saved for a person
# to look at.
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x180:rate=25 -t 1 -c:v libx264 \
  -pix_fmt yuv420p "$work/home/A001_slog3.mov"
ready="$work/home/screen-ready"
marker="$work/home/small-picture-taken"
drawer_ready="$work/home/drawer-ready"
drawer_marker="$work/home/drawer-picture-taken"
cat >"$work/small.js" <<EOF
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (what, check) => {
  for (const end = Date.now() + 120000; Date.now() < end; await wait(50)) {
    const value = await check();
    if (value) return value;
  }
  const shown = document.querySelector(".home")?.innerText.replace(/\s+/g, " ");
  throw new Error("never happened: " + what + "; the window shows: " + shown);
};
await until("the window at 360 × 640", () => innerWidth === 360 && innerHeight === 640);
// The clip dropped on the window, again until the page (which subscribes once it has started)
// takes it.
const clip = "$work/home/A001_slog3.mov";
let dropped = 0;
const engine = await until("the engine screen", () => {
  const button = [...document.querySelectorAll("button.engine-option")].find((b) => /VideoToolbox/.test(b.textContent) && !b.disabled);
  const home = [...document.querySelectorAll("button")].some((b) => b.textContent === "Importar archivo(s)…");
  if (home && Date.now() - dropped > 2000) {
    dropped = Date.now();
    __SOLVANE__.emit("drag-drop", { type: "drop", paths: [clip] });
  }
  return button;
});
engine.click();
const stabilize = await until("a stabilizer", () =>
  [...document.querySelectorAll(".export-stabilize-toggle input")].find((box) => !box.disabled));
stabilize.click();
await until("the strength select", () => document.querySelector(".export-stabilize-row select"));
const home = document.querySelector(".home");
await until("the middle area scrolling", () => home.scrollHeight > home.clientHeight + 1);
await __SOLVANE__.invoke("plugin:fs|mkdir", { path: "$ready", recursive: false });
await until("the picture", () => __SOLVANE__.invoke("plugin:fs|exists", { path: "$marker" }));
// A scroll bar takes the laid-out width the web view gives it, and at least the 6px the
// stylesheet asks for, at the area's right edge (an overlay bar takes no layout width).
const scrollBar = (area) => {
  const style = getComputedStyle(area);
  const borders = parseFloat(style.borderLeftWidth) + parseFloat(style.borderRightWidth);
  const laidOut = area.offsetWidth - area.clientWidth - borders;
  const left = area.getBoundingClientRect().right - parseFloat(style.borderRightWidth) - Math.max(laidOut, 6);
  const covered = [...area.querySelectorAll("button, select, input, textarea, a, label, .warn")]
    .filter((el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0 && r.right > left + 0.5; })
    .map((el) => el.tagName.toLowerCase() + "." + [...el.classList].join(".") + " right " + el.getBoundingClientRect().right.toFixed(1));
  return { laidOut, left: Math.round(left * 10) / 10, covered };
};
const middle = scrollBar(home);
const middleScrolls = home.scrollHeight > home.clientHeight;

// The drawer with its log, taller than the 86% of the window it may take.
[...document.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === "Abrir menú").click();
const drawer = await until("the drawer", () => document.querySelector(".drawer"));
await until("the drawer's components", () => drawer.querySelector(".checkbox-row--status"));
const showLog = [...drawer.querySelectorAll("label.checkbox-row")].find((row) => row.textContent === "Mostrar registro");
showLog.querySelector("input").click();
await until("the log box", () => drawer.querySelector("textarea.log"));
await until("the drawer scrolling", () => drawer.scrollHeight > drawer.clientHeight + 1);
// Drawn at least once before the picture (a busy machine draws late).
await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
await __SOLVANE__.invoke("plugin:fs|mkdir", { path: "$drawer_ready", recursive: false });
await until("the drawer's picture", () => __SOLVANE__.invoke("plugin:fs|exists", { path: "$drawer_marker" }));
const drawerBar = scrollBar(drawer);
return [
  ["viewport", [innerWidth, innerHeight]],
  ["scrolls", middleScrolls],
  ["covered", middle.covered],
  ["drawer scrolls", drawer.scrollHeight > drawer.clientHeight],
  ["drawer scroll bar width", drawerBar.laidOut],
  ["drawer covered", drawerBar.covered],
  ["scroll bars", [[middle.left, middle.laidOut], [drawerBar.left, drawerBar.laidOut]]],
];
EOF

cat >"$work/small.sh" <<EOF
"$app" >"$work/small-answer" 2>"$work/small-errors" &
app_pid=\$!
source "$work/find_window.sh"
[[ -n \${window:-} ]] && xdotool windowsize "\$window" 360 640
wait_until 120 test -e "$ready" || echo "the export screen never became ready within 120 s" >&2
sleep 0.5
[[ -n \${window:-} ]] && import -window "\$window" "$shots/window-360x640-scrolling.png"
touch "$marker"
wait_until 120 test -e "$drawer_ready" || echo "the drawer never became ready within 120 s" >&2
sleep 2
[[ -n \${window:-} ]] && import -window "\$window" "$shots/window-360x640-drawer.png"
touch "$drawer_marker"
wait \$app_pid
EOF

run_window small "the scroll bars in the 360 × 640 window" \
  '[["viewport",[360,640]],["scrolls",true],["covered",[]],["drawer scrolls",true],["drawer scroll bar width",6],["drawer covered",[]],'
echo "no control lies under a scroll bar; pictures in $shots/window-360x640-scrolling.png and window-360x640-drawer.png"

# The keyboard in the real window, with real X key events: Shift+Tab goes round the options
# drawer's controls and never leaves the drawer (X sends Shift+Tab as ISO_Left_Tab, which the web
# view reports with no key name), Escape closes it and gives the focus back to the menu button;
# Tab and Return open the import dialog, where the clip's path is typed; the engine screen that
# follows has the focus on its first control, and after Return chooses the engine the export
# screen has it on its first control. The page asks for each step's keys by making a folder;
# the driver below waits for it and presses them.
steps="$work/home/steps"
mkdir -p "$steps"
cat >"$work/keys.js" <<EOF
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
// What a person would call a control.
const named = (el) => {
  if (!el || el === document.body) return "the page";
  const label = el.getAttribute("aria-label") ?? el.closest("label")?.textContent ?? el.querySelector(".engine-option-label")?.textContent ?? el.textContent;
  return label.trim();
};
const until = async (what, check) => {
  for (const end = Date.now() + 120000; Date.now() < end; await wait(50)) {
    const value = await check();
    if (value) return value;
  }
  const shown = document.querySelector(".home")?.innerText.replace(/\s+/g, " ");
  throw new Error("never happened: " + what + "; the focus is on: " + named(document.activeElement) + "; the window shows: " + shown);
};
const ask = (step) => __SOLVANE__.invoke("plugin:fs|mkdir", { path: "$steps/" + step, recursive: false });
const shiftTabs = [];
addEventListener("keydown", (e) => {
  if (e.shiftKey && (e.code === "Tab" || e.keyCode === 9)) shiftTabs.push([e.key, e.code, e.keyCode]);
}, true);
const trail = [];
document.addEventListener("focusin", (e) => trail.push(e.target));
const focusedIn = (selector) => document.activeElement?.closest(selector) && document.activeElement;

const importButton = await until("the home screen", () => [...document.querySelectorAll("button")].find((b) => b.textContent === "Importar archivo(s)…"));
const menu = document.querySelector('button[aria-label="Abrir menú"]');
menu.focus();
await ask("open-drawer");
const drawer = await until("the drawer", () => document.querySelector(".drawer"));
await until("the drawer's components", () => drawer.querySelector(".checkbox-row--status"));
await until("the focus on the drawer's first control", () => named(document.activeElement) === "Cerrar");
trail.length = 0;
await ask("shift-tab");
await until("ten presses of Shift+Tab", () => shiftTabs.length >= 10);
const round = trail.map(named);
const outside = trail.filter((el) => !drawer.contains(el)).map(named);
await ask("escape");
await until("the drawer closed by Escape", () => !document.querySelector(".drawer"));
await until("the focus back on the menu button", () => document.activeElement === menu);
await ask("tab");
await until("Tab from the menu button to the import button", () => document.activeElement === importButton);
await ask("import");
await until("the engine screen", () => document.querySelector('[data-screen="engine"] .engine-option:not(:disabled)'));
const afterImport = named(await until("the focus on the engine screen", () => focusedIn('[data-screen="engine"]')));
await ask("engine");
await until("the export screen", () => document.querySelector('[data-screen="video-export"]'));
const stabilize = await until("a stabilizer", () => document.querySelector(".export-stabilize-toggle input:not(:disabled)"));
const afterEngine = named(await until("the focus on the export screen's first control", () => document.activeElement === stabilize && stabilize));
return [
  ["Shift+Tab round the drawer", round],
  ["focus left the drawer for", outside],
  ["after the import", afterImport],
  ["after the engine choice", afterEngine],
  ["engine", document.querySelector('[data-screen="video-export"] .slog-detection-badge')?.textContent ?? null],
  ["Shift+Tab as the window reports it", shiftTabs[0]],
];
EOF

cat >"$work/keys.sh" <<EOF
"$app" >"$work/keys-answer" 2>"$work/keys-errors" &
app_pid=\$!
source "$work/find_window.sh"
main=\$window
running() { kill -0 \$app_pid 2>/dev/null; }
# Waits for the page to ask for the step, brings the window to the front and presses the keys;
# fails when the application has ended instead (its page has given up and answered).
press() {
  local step=\$1 target=\$2
  shift 2
  asked() { test -e "$steps/\$step" || ! running; }
  if ! wait_until 120 asked || ! test -e "$steps/\$step"; then
    echo "the page never asked for the step \$step" >&2
    return 1
  fi
  xdotool windowactivate --sync "\$target" && xdotool key --delay 100 "\$@"
}
# The open dialog: the clip's path typed into its location bar. Its Open button stays off until
# it has found the file; Alt+O presses it once it is on (a press that comes after the dialog has
# closed means nothing to the page, where Return would press the focused button).
choose_clip() {
  shown() { dialog=\$(xdotool search --name '^Importar v' | head -n1); [[ -n \$dialog ]] || ! running; }
  if ! wait_until 120 shown || [[ -z \$dialog ]]; then
    echo "the open dialog never showed" >&2
    return 1
  fi
  xdotool windowactivate --sync "\$dialog" && xdotool key ctrl+l && xdotool type --delay 40 "$work/home/A001_slog3.mov"
  opened() { xdotool key alt+o; sleep 0.5; ! xwininfo -id "\$dialog" >/dev/null 2>&1; }
  wait_until 120 opened || { echo "the open dialog never took the typed path within 120 s" >&2; return 1; }
}
press open-drawer "\$main" Return &&
  press shift-tab "\$main" shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab &&
  press escape "\$main" Escape &&
  press tab "\$main" Tab &&
  press import "\$main" Return &&
  choose_clip &&
  press engine "\$main" Return
wait \$app_pid
EOF

run_window keys "the keyboard in the window" \
  '[["Shift+Tab round the drawer",["Mostrar registro","Mantener ventana encima","Configurar FFmpeg…","Cerrar","Mostrar registro","Mantener ventana encima","Configurar FFmpeg…","Cerrar","Mostrar registro","Mantener ventana encima"]],["focus left the drawer for",[]],["after the import","VideoToolbox"],["after the engine choice","Estabilizar vídeo"],["engine","S-Log3 → Rec.709 · VideoToolbox"],'
echo "the keyboard keeps the focus in the drawer and on each new screen; $answer"
