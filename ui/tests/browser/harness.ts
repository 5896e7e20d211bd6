// Runs the embedded page in headless Chromium against the test host, which carries the page's
// bridge requests to the real command layer. The page gets the shell's own bridge script with a
// transport that posts to the host, so it runs exactly as in the application window.

import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium, type BrowserContext, type Locator, type Page } from "playwright-core";

const repoRoot = resolve(fileURLToPath(new URL("../../..", import.meta.url)));

export const chromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface HostState {
  calls: Call[];
  subscribers: number;
  alwaysOnTop: boolean;
  settings: Record<string, unknown>;
  saves: number;
}

export interface Host {
  url: string;
  home: string;
  state(): Promise<HostState>;
  // The dialogs' next answers, in order.
  dialogs(answers: Array<string | string[] | null>): Promise<void>;
  settings(values: Record<string, unknown>): Promise<void>;
  // A native event, delivered once the page listens.
  emit(event: string, payload: unknown): Promise<void>;
  // Files dragged over the window and dropped.
  drop(paths: string[]): Promise<void>;
  stop(): void;
}

function hostProgram(): string {
  const program = process.env.SOLVANE_UI_HOST ?? join(repoRoot, "build", "tests", "ui", "ui_host");
  return program;
}

export interface HostOptions {
  env?: Record<string, string>; // replaces variables of the host's environment
  args?: string[]; // more options of the host (ui_host_main.cpp)
}

export async function startHost(home: string, options: HostOptions = {}): Promise<Host> {
  const child: ChildProcess = spawn(hostProgram(), ["--home", home, ...(options.args ?? [])], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, ...options.env },
  });
  const url = await new Promise<string>((done, failed) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once("line", (line) => {
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(line);
      if (match) done(match[1]);
      else failed(new Error(`unexpected host output: ${line}`));
    });
    child.once("exit", (code) => failed(new Error(`the test host ended with ${code}`)));
  });
  const post = async (route: string, body: unknown) => {
    const response = await fetch(`${url}${route}`, { method: "POST", body: JSON.stringify(body) });
    if (!response.ok) throw new Error(`${route}: ${await response.text()}`);
  };
  return {
    url,
    home,
    state: async () => (await fetch(`${url}/__state`)).json() as Promise<HostState>,
    dialogs: (answers) => post("/__dialogs", answers),
    settings: (values) => post("/__settings", values),
    emit: (event, payload) => post("/__emit", { event, payload }),
    async drop(paths) {
      await post("/__emit", { event: "drag-drop", payload: { type: "enter", paths, position: { x: 100, y: 100 } } });
      await post("/__emit", { event: "drag-drop", payload: { type: "drop", paths, position: { x: 100, y: 100 } } });
    },
    stop: () => void child.kill("SIGTERM"),
  };
}

// The shell's bridge, installed with a transport that posts to the host. Each page numbers its
// requests so that the host delivers them in the order the page made them, as the window does.
function bridgeScript(): string {
  const bridge = readFileSync(join(repoRoot, "src", "shell", "bridge.js"), "utf8");
  const transport = `(() => {
    const pageId = Math.random().toString(36).slice(2) + Date.now().toString(36);
    let sequence = 0;
    return (request) => fetch("/__invoke", {
      method: "POST",
      headers: { "X-Page": pageId, "X-Seq": String(++sequence) },
      body: request,
    }).then((response) => response.text());
  })()`;
  const events = `;(() => {
    const source = new EventSource("/__events");
    source.onopen = () => { window.__solvaneEventsOpen = true; };
    source.onmessage = (message) => {
      const { event, payload } = JSON.parse(message.data);
      window.__SOLVANE__.emit(event, payload);
    };
  })();`;
  return `${bridge.trim()}(${transport});\n${events}`;
}

// Uncaught errors of the pages (a React render or effect that threw leaves an empty window).
const pageErrors: string[] = [];
export const takePageErrors = (): string[] => pageErrors.splice(0);

export interface Browser {
  context: BrowserContext;
  openPage(host: Host): Promise<Page>;
  // The page as a plain browser shows it: no bridge, so not inside the application window.
  openPlainPage(host: Host): Promise<Page>;
  close(): Promise<void>;
}

// How long a locator, a navigation or `until` waits before it fails: long enough for a machine
// with two slow cores busy with other work.
export const patienceMs = 120_000;

export async function startBrowser(): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), "solvane-ui-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.SOLVANE_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: chromiumFlags.slice(1),
    viewport: { width: 450, height: 800 },
  });
  context.setDefaultTimeout(patienceMs);
  const script = bridgeScript();
  return {
    context,
    async openPage(host) {
      const page = await context.newPage();
      page.on("pageerror", (error) => pageErrors.push(String(error.stack ?? error)));
      await page.addInitScript({ content: script });
      await page.goto(host.url);
      // Events reach the page from the moment its stream is open.
      await page.waitForFunction(() => (window as unknown as { __solvaneEventsOpen?: boolean }).__solvaneEventsOpen === true);
      return page;
    },
    async openPlainPage(host) {
      const page = await context.newPage();
      await page.goto(host.url);
      return page;
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// ---- fixtures, made with the real tools ----

function ffmpeg(args: string[]): void {
  const run = spawnSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);
  if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
}

// One second of 320×180 test video; `rec709` tags it as standard video.
export function makeVideo(path: string, rec709: boolean): string {
  const tags = rec709 ? ["-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"] : [];
  ffmpeg(["-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", ...tags, path]);
  return path;
}

// One second of a 440 Hz tone, in the format the extension names.
export function makeAudio(path: string): string {
  ffmpeg(["-f", "lavfi", "-i", "sine=frequency=440:duration=1", path]);
  return path;
}

export function makeImage(path: string): string {
  ffmpeg(["-f", "lavfi", "-i", "testsrc=size=320x180", "-frames:v", "1", path]);
  return path;
}

// A one-page PDF of 200 × 300 points, written by hand; with `jpeg`, the page shows that picture
// as its one embedded image.
export function makePdf(path: string, jpeg?: string): string {
  const picture = jpeg ? readFileSync(jpeg) : null;
  const objects: Array<string | Buffer> = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    picture
      ? "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>"
      : "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Resources << >> >>",
  ];
  if (picture) {
    const [width, height] = jpegSize(picture);
    objects.push(
      Buffer.concat([
        Buffer.from(`<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ${picture.length} >>\nstream\n`),
        picture,
        Buffer.from("\nendstream"),
      ]),
    );
    const draw = "q 200 0 0 300 0 0 cm /Im0 Do Q";
    objects.push(`<< /Length ${draw.length} >>\nstream\n${draw}\nendstream`);
  }
  const parts: Buffer[] = [Buffer.from("%PDF-1.4\n")];
  let length = parts[0].length;
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(length);
    const part = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), Buffer.from(body), Buffer.from("\nendobj\n")]);
    parts.push(part);
    length += part.length;
  });
  let tail = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) tail += `${String(offset).padStart(10, "0")} 00000 n \n`;
  tail += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`;
  writeFileSync(path, Buffer.concat([...parts, Buffer.from(tail)]));
  return path;
}

// Width and height from a JPEG's first start-of-frame marker.
function jpegSize(jpeg: Buffer): [number, number] {
  for (let at = 2; at + 9 < jpeg.length; ) {
    const marker = jpeg[at + 1];
    if (marker >= 0xc0 && marker <= 0xc3) return [jpeg.readUInt16BE(at + 7), jpeg.readUInt16BE(at + 5)];
    at += 2 + jpeg.readUInt16BE(at + 2);
  }
  throw new Error("no frame in the JPEG");
}

export function makeTemp(prefix: string): string {
  return mkdtempSync(join(tmpdir(), prefix));
}

// Polls until `check` holds; fails with `what` after the time limit.
export async function until<T>(what: string, check: () => Promise<T | undefined | false>, limitMs = patienceMs): Promise<T> {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const isFocused = (control: Locator): Promise<boolean> => control.evaluate((element) => element === document.activeElement);

// The application commands (no shell plugins) that pages sent since `mark`, an index into the
// host's calls.
export async function appCommandsSince(host: Host, mark: number): Promise<Call[]> {
  const { calls } = await host.state();
  return calls.slice(mark).filter((c) => !c.cmd.startsWith("plugin:"));
}

// A page inside the "window", once it has started: it subscribes to file drops right after it
// asks for the LUT list.
export async function openAppPage(browser: Browser, host: Host): Promise<{ page: Page; mark: number }> {
  const mark = (await host.state()).calls.length;
  const page = await browser.openPage(host);
  await page.locator(".home-card").waitFor();
  await until("the page's start-up", async () => (await appCommandsSince(host, mark)).some((c) => c.cmd === "list_cube_luts"));
  return { page, mark };
}

// Records every text the progress block shows from now on (it may show for a moment only).
export async function watchProgress(page: Page): Promise<() => Promise<Array<{ label: string; pct: string }>>> {
  await page.evaluate(() => {
    const seen: Array<{ label: string; pct: string }> = [];
    (window as unknown as { __progressSeen: typeof seen }).__progressSeen = seen;
    const note = () => {
      for (const box of document.querySelectorAll(".progress")) {
        const label = box.querySelector(".progress-label")?.textContent ?? "";
        const pct = box.querySelector(".progress-pct")?.textContent ?? "";
        const last = seen.at(-1);
        if (!last || last.label !== label || last.pct !== pct) seen.push({ label, pct });
      }
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  return () => page.evaluate(() => (window as unknown as { __progressSeen: Array<{ label: string; pct: string }> }).__progressSeen);
}

export interface Session {
  host: Host;
  browser: Browser;
  media: string; // a folder for the test's files
  close(): Promise<void>;
}

// A test host with a home folder of its own, a browser, and a folder for files; `close` stops
// both and removes the folders.
export async function startSession(options: HostOptions = {}): Promise<Session> {
  const media = makeTemp("solvane-ui-media-");
  const host = await startHost(makeTemp("solvane-ui-home-"), options);
  const browser = await startBrowser();
  return {
    host,
    browser,
    media,
    async close() {
      await browser.close();
      host.stop();
      for (const dir of [media, host.home]) rmSync(dir, { recursive: true, force: true });
    },
  };
}
