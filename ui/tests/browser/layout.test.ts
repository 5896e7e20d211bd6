// The page's layout at the window's first and smallest sizes: the column is centred and as wide
// as it should be, nothing sticks out of it, the top bar and the footer stay in the window (taller
// content scrolls between them), no text is too small to read. Each screen is also
// saved as a PNG (in $SOLVANE_UI_SHOTS, else <tmp>/ui-shots) for a person to look at.

import { mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { makeVideo, openAppPage, startSession, until, type Browser, type Host, type Session } from "./harness";

let session: Session;
let host: Host;
let browser: Browser;
let video: string;
let logVideo: string;
let broken: string;
const shots = process.env.SOLVANE_UI_SHOTS ?? join(tmpdir(), "ui-shots");

beforeAll(async () => {
  session = await startSession();
  ({ host, browser } = session);
  video = makeVideo(join(session.media, "Entrevista plano general con un nombre de archivo largo.mp4"), true);
  logVideo = makeVideo(join(session.media, "A001_slog3.mov"), false);
  broken = join(session.media, "broken.png");
  writeFileSync(broken, "this is not a picture\n");
  mkdirSync(shots, { recursive: true });
});

afterAll(() => session?.close());

interface Layout {
  viewport: { width: number; height: number };
  column: { left: number; width: number };
  pageScrollWidth: number;
  outside: string[]; // visible elements of the column that reach past its sides
  offscreen: string[]; // top bar or footer not wholly inside the window
  topOutOfReach: number; // how far the scrolling middle's content starts above where it can scroll
  tiny: string[]; // texts under 10px
}

// What the page looks like to a reader: the column's box, and what breaks out of it.
function measure(page: Page): Promise<Layout> {
  return page.evaluate(() => {
    const frame = document.querySelector(".phone-frame")!.getBoundingClientRect();
    const describe = (el: Element) => `${el.tagName.toLowerCase()}.${[...el.classList].join(".")} "${(el.textContent ?? "").slice(0, 30)}"`;
    const outside: string[] = [];
    const tiny: string[] = [];
    const roots = [...document.querySelectorAll(".phone-frame, .drawer")];
    for (const root of roots) {
      const box = root.getBoundingClientRect();
      for (const el of root.querySelectorAll("*")) {
        const rect = el.getBoundingClientRect();
        if (rect.width === 0 || rect.height === 0 || el.closest("svg")) continue;
        if (rect.left < box.left - 0.5 || rect.right > box.right + 0.5) outside.push(describe(el));
        const ownText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== "");
        if (ownText && parseFloat(getComputedStyle(el).fontSize) < 10) tiny.push(describe(el));
      }
    }
    const offscreen = [".topbar", ".phone-footer"].filter((selector) => {
      const rect = document.querySelector(selector)!.getBoundingClientRect();
      return rect.top < 0 || rect.bottom > innerHeight;
    });
    const home = document.querySelector(".home")!;
    const content = document.querySelector(".home-center")!.getBoundingClientRect().top + home.scrollTop;
    return {
      offscreen,
      topOutOfReach: Math.max(0, home.getBoundingClientRect().top - content),
      viewport: { width: innerWidth, height: innerHeight },
      column: { left: frame.left, width: frame.width },
      pageScrollWidth: document.documentElement.scrollWidth,
      outside,
      tiny,
    };
  });
}

// Waits until the hover and width transitions have run to their end, however slowly the
// machine draws frames.
async function settle(page: Page): Promise<void> {
  await page.evaluate(async () => {
    const frame = () => new Promise((done) => requestAnimationFrame(done));
    for (;;) {
      await frame(); // a change made a moment ago starts its transition by the second frame
      await frame();
      const running = document
        .getAnimations()
        .filter((animation) => animation.playState === "running" && animation.effect?.getComputedTiming().endTime !== Infinity);
      if (running.length === 0) return;
      await Promise.all(running.map((animation) => animation.finished.catch(() => undefined)));
    }
  });
}

async function check(page: Page, name: string, size: { width: number; height: number }): Promise<void> {
  await settle(page);
  await page.screenshot({ path: join(shots, `${name}-${size.width}x${size.height}.png`) });
  const layout = await measure(page);
  const width = Math.min(448, size.width - 24);
  expect(layout.column.width).toBeCloseTo(width, 0);
  expect(layout.column.left).toBeCloseTo((size.width - width) / 2, 0);
  expect(layout.pageScrollWidth).toBeLessThanOrEqual(size.width);
  expect(layout.outside).toEqual([]);
  expect(layout.offscreen).toEqual([]);
  expect(layout.topOutOfReach).toBe(0);
  expect(layout.tiny).toEqual([]);
}

// The column's and the first select's sizes as the stylesheet gives them: the same at every
// window size.
function sizesOf(page: Page) {
  return page.evaluate(() => {
    const column = getComputedStyle(document.querySelector(".phone-frame")!);
    const select = getComputedStyle(document.querySelector(".export-preset-select")!);
    return {
      column: [column.paddingTop, column.paddingRight, column.paddingBottom, column.paddingLeft],
      select: [select.paddingTop, select.paddingRight, select.paddingBottom, select.paddingLeft, select.fontSize],
    };
  });
}

// True when the element lies wholly inside the scrolling middle area's visible box.
function inSight(page: Page, selector: string): Promise<boolean> {
  return page.evaluate((selector) => {
    const home = document.querySelector(".home")!.getBoundingClientRect();
    const rect = document.querySelector(selector)!.getBoundingClientRect();
    return rect.top >= home.top - 0.5 && rect.bottom <= home.bottom + 0.5;
  }, selector);
}

const sizes = [
  { width: 450, height: 800 },
  { width: 360, height: 640 },
];

describe("the page at the window's sizes", () => {
  for (const size of sizes) {
    it(`${size.width} × ${size.height}`, async () => {
      const { page } = await openAppPage(browser, host);
      await page.setViewportSize(size);
      await check(page, "home", size);

      await host.drop([video]);
      await page.getByRole("button", { name: "Convertir vídeo" }).waitFor();
      await page.getByRole("combobox", { name: "Bitrate de exportación" }).getByText(/Original \(\d+ Mbps\)/).waitFor({ state: "attached" });
      await check(page, "video-export", size);
      expect(await sizesOf(page)).toEqual({
        column: ["32px", "24px", "24px", "24px"],
        select: ["12px", "14px", "12px", "14px", "13px"],
      });

      // What a running export shows: the bar in place of the action button.
      await host.emit("export-progress", { pct: 42.5, label: "Exportando vídeo" });
      await page.locator(".progress").waitFor();
      expect(await page.getByRole("button", { name: "Convertir vídeo" }).count()).toBe(0);
      await check(page, "running-export", size);
      expect(await inSight(page, ".progress")).toBe(true);
      await host.emit("export-progress", { pct: 100, label: "Listo" }); // the bar goes, the button is back
      await page.getByRole("button", { name: "Convertir vídeo" }).waitFor();

      await page.getByRole("button", { name: "Abrir menú" }).click();
      await page.getByRole("dialog", { name: "Menú" }).getByRole("checkbox", { name: "Mostrar registro" }).click();
      await page.getByRole("dialog", { name: "Menú" }).getByRole("checkbox", { name: "Mantener ventana encima" }).click();
      await check(page, "drawer", size);
      const drawer = await page.locator(".drawer").boundingBox();
      expect(drawer!.x).toBeGreaterThanOrEqual(24 - 0.5);
      expect(drawer!.x + drawer!.width).toBeLessThanOrEqual(size.width - 24 + 0.5);
      await page.getByRole("button", { name: "Cerrar", exact: true }).click();

      // Log footage with VideoToolbox: the stabilization block and the long bitrate list.
      await host.drop([logVideo]);
      await page.getByRole("button", { name: /VideoToolbox/ }).click();
      const stabilize = page.getByRole("checkbox", { name: "Estabilizar vídeo" });
      await until("a stabilizer", async () => stabilize.isEnabled());
      await stabilize.check();
      await page.getByRole("combobox", { name: "Intensidad de estabilización" }).waitFor();
      await check(page, "video-export-log", size);

      // A failed export: the native text in the warning box.
      await host.drop([broken]);
      await host.dialogs([join(session.media, "broken.webp")]);
      await page.getByRole("button", { name: "Convertir imagen" }).click();
      await page.getByRole("alert").waitFor();
      await check(page, "failed-export", size);
      expect(await inSight(page, ".warn")).toBe(true);
      await page.close();
    });
  }
});
