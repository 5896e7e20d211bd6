#!/usr/bin/env bash
# The real application window on a private display shows the page: its home screen with the
# logo, the centred column at the window's 450 × 800, and the drifting background. A picture of
# the window is saved for a person to look at ($SOLVANE_UI_SHOTS, else <tmp>/ui-shots).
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
cat >"$work/script.js" <<EOF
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

# On the display: start the application, wait for its window, take its picture, let the page
# answer.
cat >"$work/run.sh" <<EOF
"$app" >"$work/answer" 2>"$work/errors" &
app_pid=\$!
source "$work/find_window.sh"
sleep 1.5
[[ -n \${window:-} ]] && import -window "\$window" "$shots/window-450x800.png"
touch "$marker"
wait \$app_pid
EOF

HOME="$work/home" XDG_DATA_HOME="$work/data" SOLVANE_TEST_SCRIPT="$work/script.js" \
  timeout 240 "$here/../shell/with_display.sh" bash "$work/run.sh"

expected='[["title","Solvane Tools"],["button","Importar archivo(s)…"],["logo",[250,65,"Solvane Tools v1.0"]],["viewport",[450,800]],["column",[12,426]],["footer","S-Log3 Sony → Rec.709 con LUT .cube"],["drifting",true]]'
answer=$(cat "$work/answer")
if [[ "$answer" != "$expected" ]]; then
  printf 'FAILED the window page\n  expected: %s\n  actual:   %s\n' "$expected" "$answer"
  cat "$work/errors"
  exit 1
fi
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

HOME="$work/home" XDG_DATA_HOME="$work/data" SOLVANE_TEST_SCRIPT="$work/small.js" \
  timeout 420 "$here/../shell/with_display.sh" bash "$work/small.sh"

answer=$(cat "$work/small-answer")
expected='[["viewport",[360,640]],["scrolls",true],["covered",[]],["drawer scrolls",true],["drawer scroll bar width",6],["drawer covered",[]],'
if [[ "$answer" != "$expected"* ]]; then
  printf 'FAILED the scroll bars in the 360 × 640 window\n  expected: %s…\n  actual:   %s\n' "$expected" "$answer"
  cat "$work/small-errors"
  exit 1
fi
echo "no control lies under a scroll bar; pictures in $shots/window-360x640-scrolling.png and window-360x640-drawer.png"
