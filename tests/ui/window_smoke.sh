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

# On the display: start the application, wait for its window, take its picture, let the page
# answer.
cat >"$work/run.sh" <<EOF
"$app" >"$work/answer" 2>"$work/errors" &
app_pid=\$!
source "$here/../support/wait_until.sh"
find_window() {
  window=\$(xwininfo -root -tree 2>/dev/null | awk '/"Solvane Tools"/ { print \$1; exit }')
  [[ -n \$window ]]
}
wait_until 60 find_window || echo "the application's window never showed within 60 s" >&2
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
