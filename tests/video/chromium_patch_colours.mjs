// node chromium_patch_colours.mjs REQUEST_JSON
// Shows a movie in headless Chromium as a web page does (a <video>, its picture drawn into a
// <canvas>) and prints the average colour of each sample area of its first picture, as JSON:
// [[r, g, b], ...] in 8-bit levels. REQUEST_JSON is
//   {"movie": path, "width": w, "height": h, "areas": [[left, top, right, bottom], ...]}
// where width and height are the picture's as the page must see it. Errors go to standard error
// and end it with status 1. The page's own packages (ui/node_modules) provide playwright-core.

import { createReadStream, statSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const require = createRequire(fileURLToPath(new URL("../../ui/package.json", import.meta.url)));
const { chromium } = require("playwright-core");

// Long enough for a machine with every core busy several times over; the test's own limit is longer.
const patienceMs = 180_000;

const request = JSON.parse(process.argv[2] ?? "null");
if (!request?.movie || !Array.isArray(request.areas)) {
  console.error("usage: chromium_patch_colours.mjs REQUEST_JSON");
  process.exit(2);
}

// The page and the movie from one origin, so the canvas may be read; the movie in byte ranges,
// as a browser asks for it to seek.
function serve(movie) {
  const size = statSync(movie).size;
  return createServer((incoming, reply) => {
    if (incoming.url === "/") {
      reply.writeHead(200, { "content-type": "text/html" }).end("<!doctype html><body></body>");
      return;
    }
    if (incoming.url !== "/movie.mp4") {
      reply.writeHead(404).end();
      return;
    }
    const range = /^bytes=(\d+)-(\d*)$/.exec(incoming.headers.range ?? "");
    const start = range ? Number(range[1]) : 0;
    const end = range && range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
    const headers = { "content-type": "video/mp4", "accept-ranges": "bytes", "content-length": end - start + 1 };
    if (range) headers["content-range"] = `bytes ${start}-${end}/${size}`;
    reply.writeHead(range ? 206 : 200, headers);
    createReadStream(movie, { start, end }).pipe(reply);
  });
}

// In the page: the first picture drawn at its own size, and each area's average. What the video
// did is kept in window.__events and window.__emptyDraws, for the text of a failure.
async function sampleFirstPicture({ width, height, areas }) {
  const video = document.createElement("video");
  video.muted = true;
  video.preload = "auto";
  document.body.append(video);
  window.__events = [];
  for (const name of ["loadedmetadata", "loadeddata", "canplay", "stalled", "waiting"])
    video.addEventListener(name, () => window.__events.push(`${name} (readyState ${video.readyState})`));
  const failed = new Promise((_, reject) =>
    video.addEventListener("error", () => reject(new Error(`the video cannot play: ${video.error?.message}`))),
  );
  const event = (name) => Promise.race([new Promise((done) => video.addEventListener(name, done, { once: true })), failed]);
  const loaded = event("loadeddata");
  video.src = "/movie.mp4";
  await loaded;
  if (video.videoWidth !== width || video.videoHeight !== height)
    throw new Error(`the page shows ${video.videoWidth}×${video.videoHeight}, not ${width}×${height}`);
  // The canvas takes the picture that the video has handed to the compositor, which may come
  // after "loadeddata" (and after "seeked", and a frame callback may never come for a paused
  // video): draw until the picture is there, every pixel opaque, as an empty canvas is not.
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  const drawn = () => {
    context.clearRect(0, 0, width, height);
    context.drawImage(video, 0, 0, width, height);
    const pixels = context.getImageData(0, 0, width, height).data;
    for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 255) return false;
    return true;
  };
  window.__emptyDraws = 0;
  while (!drawn()) {
    ++window.__emptyDraws;
    await new Promise((done) => setTimeout(done, 50));
  }
  return areas.map(([left, top, right, bottom]) => {
    const pixels = context.getImageData(left, top, right - left, bottom - top).data;
    const sum = [0, 0, 0];
    for (let i = 0; i < pixels.length; i += 4) for (let c = 0; c < 3; ++c) sum[c] += pixels[i + c];
    return sum.map((value) => value / (pixels.length / 4));
  });
}

const server = serve(request.movie);
let browser;
try {
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  browser = await chromium.launch({
    executablePath: process.env.SOLVANE_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    timeout: patienceMs,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  const page = await browser.newPage();
  page.setDefaultTimeout(patienceMs);
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(async () => {
      const seen = await page
        .evaluate(() => `${window.__events?.join(", ") || "no event"}; ${window.__emptyDraws ?? 0} draws found nothing`)
        .catch(() => "unknown");
      reject(new Error(`no picture within ${patienceMs / 1000} s; the video had: ${seen}`));
    }, patienceMs);
  });
  const colours = await Promise.race([page.evaluate(sampleFirstPicture, request), deadline]);
  clearTimeout(timer);
  console.log(JSON.stringify(colours));
} catch (error) {
  console.error(String(error?.stack ?? error));
  process.exitCode = 1;
} finally {
  await browser?.close();
  server.close();
}
