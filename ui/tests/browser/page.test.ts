// The embedded page in Chromium, against the real command layer through the test host.

import { join } from "node:path";
import { writeFileSync } from "node:fs";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  appCommandsSince as harnessCommandsSince,
  isFocused,
  makeImage,
  makePdf,
  makeVideo,
  openAppPage,
  startSession,
  until,
  type Browser,
  type Host,
  type Session,
} from "./harness";

let session: Session;
let host: Host;
let browser: Browser;
const files: Record<string, string> = {};

beforeAll(async () => {
  session = await startSession();
  ({ host, browser } = session);
  const media = session.media;
  files.standard = makeVideo(join(media, "standard.mp4"), true);
  files.log = makeVideo(join(media, "clip_slog3.mov"), false);
  files.neutral = makeVideo(join(media, "A001C002.mp4"), false);
  files.third = makeVideo(join(media, "third.mkv"), true);
  files.pdf = makePdf(join(media, "book.pdf"));
  files.image = makeImage(join(media, "still.png"));
  files.text = join(media, "notes.txt");
  writeFileSync(files.text, "not media\n");
});

afterAll(() => session?.close());

const appCommandsSince = (mark: number) => harnessCommandsSince(host, mark);

async function openPage(): Promise<{ page: Page; mark: number }> {
  const opened = await openAppPage(browser, host);
  await opened.page.getByRole("button", { name: "Importar archivo(s)…" }).waitFor();
  return opened;
}

const badge = (page: Page) => page.locator(".slog-detection-badge").first();

// The control that had the focus went away with the old screen: the new one takes it.
const focusArrives = (control: Locator, what: string) => until(`the focus on ${what}`, () => isFocused(control));

describe("the embedded page", () => {
  it("starts with its commands in order, the LUT folder in the user's home", async () => {
    const { page, mark } = await openPage();
    const calls = await until("the tool search", async () => {
      const sent = await appCommandsSince(mark);
      return sent.some((c) => c.cmd === "resolve_bundled_media_tools") && sent;
    });
    expect(calls.slice(0, 4).map((c) => c.cmd)).toEqual([
      "list_cube_luts",
      "get_system_setup_status",
      "get_tintora_export_status",
      "resolve_bundled_media_tools",
    ]);
    expect(calls[0].args).toEqual({ directory: join(host.home, "Movies/Motion Templates.localized/Luts") });
    await expect(page.title()).resolves.toBe("Solvane Tools");
    await page.close();
  });

  it("imports the three videos of a drop with a PDF, and shows the batch", async () => {
    const { page, mark } = await openPage();
    await host.drop([files.standard, files.neutral, files.third, files.pdf]);
    await page.getByText("3 vídeos", { exact: true }).waitFor();
    await expect(page.locator(".batch-path-preview").textContent()).resolves.toBe("standard.mp4, A001C002.mp4....");
    await expect(page.locator(".batch-path-preview").getAttribute("aria-label")).resolves.toBe(
      "Archivos en el lote: standard.mp4, A001C002.mp4, third.mkv",
    );
    // The colour analysis probes the first video with the real ffprobe.
    await badge(page).getByText("Conversión de vídeo (Rec.709)").waitFor();
    const probes = (await appCommandsSince(mark)).filter((c) => c.cmd === "exec_media_cli" && (c.args.args as string[])[0] === "-v");
    expect(probes.map((c) => (c.args.args as string[]).at(-1))).toEqual([files.standard]);
    await page.close();
  });

  it("refuses unsupported files and keeps the screen it had", async () => {
    const { page } = await openPage();
    await host.drop([files.image]);
    await badge(page).getByText("PNG · imagen").waitFor();
    await host.drop([files.text]);
    await page.getByRole("alert").getByText("Formato no admitido. Usa vídeo (MP4, MOV…), audio (MP3, WAV…), imagen (PNG, JPEG…) o PDF.").waitFor();
    expect(await badge(page).textContent()).toBe("PNG · imagen");
    await page.close();
  });

  it("takes a standard video to its export screen and Back empties the page", async () => {
    const { page, mark } = await openPage();
    const importButton = page.getByRole("button", { name: "Importar archivo(s)…" });
    // As the page starts it takes no focus of its own.
    expect(await isFocused(importButton)).toBe(false);
    await host.drop([files.standard]);
    await page.locator('[data-screen="video-export"]').waitFor();
    expect(await badge(page).textContent()).toBe("Conversión de vídeo (Rec.709)");
    expect(await page.locator(".home-path-ref").textContent()).toBe("standard.mp4");
    const sent = (await appCommandsSince(mark)).map((c) => c.cmd);
    expect(sent).toContain("probe_source_video_resolution");
    expect(sent).toContain("probe_source_video_bitrate");
    await page.getByRole("button", { name: "Atrás" }).focus();
    await page.keyboard.press("Enter");
    await focusArrives(importButton, "the home screen's button");
    expect(await page.getByText("S-Log3 Sony → Rec.709 con LUT .cube").isVisible()).toBe(true);
    await page.close();
  });

  it("takes a log video through the engine screen, and Back returns to it", async () => {
    const { page } = await openPage();
    await host.drop([files.log]);
    await page.locator('[data-screen="engine"]').waitFor();
    expect(await badge(page).textContent()).toBe("S-Log3 → Rec.709");
    // The droplet engine cannot run here: the first control that can is VideoToolbox.
    await focusArrives(page.getByRole("button", { name: /VideoToolbox/ }), "the engine screen's first control");
    await page.keyboard.press("Enter");
    await page.locator('[data-screen="video-export"]').waitFor();
    expect(await badge(page).textContent()).toBe("S-Log3 → Rec.709 · VideoToolbox");
    // The stabilization box, once the stabilizers have answered (until then a hint with a link
    // stands first, and goes).
    await focusArrives(page.getByRole("checkbox", { name: "Estabilizar vídeo" }), "the export screen's first control");
    await page.getByRole("button", { name: "Atrás" }).click();
    await page.locator('[data-screen="engine"]').waitFor();
    await page.getByRole("button", { name: "Atrás" }).click();
    await page.getByRole("button", { name: "Importar archivo(s)…" }).waitFor();
    await page.close();
  });

  it("keeps the focus off the hint's outside link while the stabilizers are checked", async () => {
    const { page } = await openPage();
    // The two stabilizer checks wait on their way while the export screen arrives: meanwhile the
    // box cannot be ticked and the install hint, with its link to the Gyroflow site, stands first.
    let release = () => {};
    const held = new Promise<void>((done) => (release = done));
    await page.route("**/__invoke", async (route) => {
      if (/"cmd":"(get_gyroflow_status|ffmpeg_supports_vidstab)"/.test(route.request().postData() ?? "")) await held;
      await route.continue();
    });
    await page.evaluate(() => {
      const trail: string[] = [];
      (window as unknown as { focusTrail: string[] }).focusTrail = trail;
      document.addEventListener("focusin", (event) => {
        const element = event.target as HTMLElement;
        trail.push(element.tagName === "A" ? `link ${element.getAttribute("href")}` : element.tagName.toLowerCase());
      });
    });
    await host.drop([files.log]);
    await page.locator('[data-screen="engine"]').waitFor();
    await focusArrives(page.getByRole("button", { name: /VideoToolbox/ }), "the engine screen's first control");
    await page.keyboard.press("Enter");
    const link = page.locator('[data-screen="video-export"] .export-stabilize-hint a');
    await link.waitFor();
    // Drawn twice with the hint: the screen's arrival has run its effects.
    await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
    expect(await isFocused(link)).toBe(false);
    release();
    await focusArrives(page.getByRole("checkbox", { name: "Estabilizar vídeo" }), "the export screen's first control");
    const trail = await page.evaluate(() => (window as unknown as { focusTrail: string[] }).focusTrail);
    expect(trail.filter((entry) => entry.startsWith("link"))).toEqual([]);
    await page.unroute("**/__invoke");
    await page.close();
  });

  it("imports what the open dialog answers and reveals it", async () => {
    const { page, mark } = await openPage();
    await host.dialogs([[files.pdf]]);
    await page.getByRole("button", { name: "Importar archivo(s)…" }).click();
    await page.locator('[data-screen="lookbook"]').waitFor();
    await focusArrives(page.getByRole("combobox", { name: "Calidad WebP" }), "the lookbook screen's first control");
    await page.getByRole("button", { name: "Mostrar en Finder" }).click();
    const reveal = await until("the reveal", async () => {
      const { calls } = await host.state();
      return calls.slice(mark).find((c) => c.cmd === "plugin:opener|reveal_item_in_dir");
    });
    expect(reveal.args).toEqual({ paths: [files.pdf] });
    const dialog = (await host.state()).calls.slice(mark).find((c) => c.cmd === "plugin:dialog|open")!;
    expect(dialog.args).toMatchObject({ title: "Importar vídeo, audio, imagen o PDF", multiple: true, directory: false });
    await page.getByRole("button", { name: "Atrás" }).click();
    await page.getByRole("button", { name: "Importar archivo(s)…" }).waitFor();
    await page.close();
  });

  it("leaves the focus in the drawer opened while a video was analysed", async () => {
    const { page } = await openPage();
    // The analysis waits, its commands held on their way, while the drawer opens.
    let release = () => {};
    const held = new Promise<void>((done) => (release = done));
    await page.route("**/__invoke", async (route) => {
      await held;
      await route.continue();
    });
    await host.drop([files.log]);
    await page.getByText("Analizando perfil de color del vídeo…").waitFor();
    await page.getByRole("button", { name: "Abrir menú" }).click();
    const close = page.getByRole("dialog", { name: "Menú" }).getByRole("button", { name: "Cerrar", exact: true });
    await focusArrives(close, "the drawer's first control");
    release();
    await page.locator('[data-screen="engine"]').waitFor();
    // A later state change renders only after the engine screen's effects have run.
    await host.emit("export-progress", { pct: 5, label: "Marca" });
    await page.locator(".progress-label").getByText("Marca").waitFor();
    expect(await isFocused(close)).toBe(true);
    await page.unroute("**/__invoke");
    await page.close();
  });

  it("does nothing native outside the application window", async () => {
    const mark = (await host.state()).calls.length;
    const page = await browser.openPlainPage(host);
    await page.getByRole("button", { name: "Importar archivo(s)…" }).click();
    await page.waitForTimeout(300);
    expect(await page.locator(".export-screen").count()).toBe(0);
    expect((await host.state()).calls.slice(mark)).toEqual([]);
    await page.close();
  });
});
