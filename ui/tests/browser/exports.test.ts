// Export runs of the embedded page through the real export commands, on files the tests make with
// the real tools; the options drawer.

import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  appCommandsSince,
  isFocused,
  makeAudio,
  makeImage,
  makePdf,
  makeVideo,
  openAppPage,
  startSession,
  until,
  watchProgress,
  type Browser,
  type Host,
  type Session,
} from "./harness";

let session: Session;
let host: Host;
let browser: Browser;
let media: string;
let out: string;
const files: Record<string, string> = {};

beforeAll(async () => {
  session = await startSession();
  ({ host, browser, media } = session);
  out = join(media, "out");
  mkdirSync(out);
  files.video = makeVideo(join(media, "standard.mp4"), true);
  files.log = makeVideo(join(media, "A001_slog3.mov"), false);
  // The default LUT in the user's home folder: an identity LUT of size 2.
  const luts = join(host.home, "Movies/Motion Templates.localized/Luts");
  mkdirSync(luts, { recursive: true });
  files.lut = join(luts, "Slog3 (Cine)- Rec709.cube");
  writeFileSync(files.lut, "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  files.image = makeImage(join(media, "still.png"));
  files.pdf = makePdf(join(media, "book.pdf"), makeImage(join(media, "page.jpg")));
  files.toneWav = makeAudio(join(media, "tone.wav"));
  files.toneFlac = makeAudio(join(media, "tone.flac"));
  files.other = makeAudio(join(media, "other.wav"));
  files.broken = join(media, "broken.png");
  writeFileSync(files.broken, "this is not a picture\n");
});

afterAll(() => session?.close());

async function dropped(paths: string[], screen: string): Promise<{ page: Page; mark: number }> {
  const opened = await openAppPage(browser, host);
  await host.drop(paths);
  await opened.page.locator(`[data-screen="${screen}"]`).waitFor();
  return opened;
}

async function pluginCallsSince(mark: number, cmd: string) {
  const { calls } = await host.state();
  return calls.slice(mark).filter((c) => c.cmd === cmd);
}

async function sentExports(mark: number, cmd: string) {
  return (await appCommandsSince(host, mark)).filter((c) => c.cmd === cmd);
}

// The drawer's log box, opened from the menu.
async function logText(page: Page): Promise<string> {
  await page.getByRole("button", { name: "Abrir menú" }).click();
  const drawer = page.getByRole("dialog", { name: "Menú" });
  const box = drawer.getByRole("textbox", { name: "Registro" });
  if (!(await box.isVisible())) await drawer.getByText("Mostrar registro").click();
  return box.inputValue();
}

const doneButton = (page: Page, name: string) => page.getByRole("button", { name, exact: true });

const startsWith = (path: string, bytes: number[]) =>
  Array.from(readFileSync(path).subarray(0, bytes.length)).every((b, i) => b === bytes[i]);

describe("export runs", () => {
  it("exports an image through the save dialog", async () => {
    const { page, mark } = await dropped([files.image], "image");
    await page.getByRole("combobox", { name: "Formato de imagen" }).selectOption("jpeg");
    expect(await page.getByRole("combobox", { name: "Calidad de imagen" }).isVisible()).toBe(true);
    const target = join(out, "still web.jpg");
    await host.dialogs([target]);
    await page.getByRole("button", { name: "Convertir imagen" }).click();
    await doneButton(page, "Mostrar archivo exportado").waitFor();
    // The pressed button is gone: the focus is on the finished view's first button.
    expect(await isFocused(doneButton(page, "Mostrar archivo exportado"))).toBe(true);

    const [dialog] = await pluginCallsSince(mark, "plugin:dialog|save");
    expect(dialog.args).toEqual({
      title: "Guardar imagen",
      defaultPath: join(media, "still - QRX.jpg"),
      filters: [{ name: "JPEG", extensions: ["jpg"] }],
    });
    const [sent] = await sentExports(mark, "transcode_image_export");
    expect(sent.args).toEqual({
      args: { ffmpegPath: expect.any(String), inputPath: files.image, outputPath: target, imageFormat: "jpeg", imageQuality: 95, resolutionPreset: "uhd_4k" },
    });
    expect(startsWith(target, [0xff, 0xd8, 0xff])).toBe(true);
    expect(await page.locator(".progress").count()).toBe(0);
    expect(await logText(page)).toContain(`Entrada: ${files.image}\nSalida: ${target}\nFormato: jpeg\nResolución: 4K (3840×2160 máx.)\nCalidad: 95%\nExportado: ${target}`);
    await page.keyboard.press("Escape");
    // "Convertir otro archivo" goes away with the finished view: the home screen's button takes the focus.
    await doneButton(page, "Convertir otro archivo").focus();
    await page.keyboard.press("Enter");
    const importButton = page.getByRole("button", { name: "Importar archivo(s)…" });
    await until("the focus on the home screen's button", () => isFocused(importButton));
    await page.close();
  });

  it("shows a failing export's text and its log, and keeps the screen", async () => {
    const { page } = await dropped([files.broken], "image");
    await host.dialogs([join(out, "broken.webp")]);
    await page.getByRole("button", { name: "Convertir imagen" }).click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    const message = (await alert.textContent()) ?? "";
    expect(message.length).toBeGreaterThan(0);
    expect(await page.locator('[data-screen="image"]').isVisible()).toBe(true);
    expect(await page.getByRole("button", { name: "Convertir imagen" }).isEnabled()).toBe(true);
    expect(await page.locator(".progress").count()).toBe(0);
    // A failed run opens the log: the drawer shows it at once.
    await page.getByRole("button", { name: "Abrir menú" }).click();
    const log = await page.getByRole("dialog", { name: "Menú" }).getByRole("textbox", { name: "Registro" }).inputValue();
    expect(log.endsWith(`Error: ${message}`)).toBe(true);
    expect(existsSync(join(out, "broken.webp"))).toBe(false);
    await page.close();
  });

  it("exports one video through the save dialog, the bar reaching 100", async () => {
    const { page, mark } = await dropped([files.video], "video-export");
    const convert = page.getByRole("button", { name: "Convertir vídeo" });
    await until("the analysis", async () => convert.isEnabled());
    await page.getByRole("combobox", { name: "Formato de contenedor" }).selectOption("mp4");
    await page.getByRole("combobox", { name: "Codec de vídeo" }).selectOption("h264");
    const target = join(out, "standard web.mp4");
    await host.dialogs([target]);
    const seen = await watchProgress(page);
    await convert.click();
    await doneButton(page, "Mostrar archivo exportado").waitFor();

    const shown = await seen();
    expect(shown[0]).toEqual({ label: "Iniciando…", pct: "0%" });
    expect(shown.at(-1)?.pct).toBe("100%");
    const [dialog] = await pluginCallsSince(mark, "plugin:dialog|save");
    expect(dialog.args).toMatchObject({ title: "Guardar vídeo convertido", defaultPath: join(media, "standard - QRX.mp4") });
    const [sent] = await sentExports(mark, "transcode_video_export");
    expect(sent.args.args).toMatchObject({ inputPath: files.video, outputPath: target, containerFormat: "mp4", videoCodec: "h264", bitratePreset: "original" });
    expect(statSync(target).size).toBeGreaterThan(0);
    await doneButton(page, "Mostrar archivo exportado").click();
    const reveal = await until("the reveal", async () => (await pluginCallsSince(mark, "plugin:opener|reveal_item_in_dir"))[0]);
    expect(reveal.args).toEqual({ paths: [target] });
    // Back returns to the same file's screen; a new run proposes the file just written.
    await page.getByRole("button", { name: "Atrás" }).click();
    await page.locator('[data-screen="video-export"]').waitFor();
    const again = (await host.state()).calls.length;
    await host.dialogs([null]);
    await convert.click();
    await until("the second dialog", async () => (await pluginCallsSince(again, "plugin:dialog|save"))[0]);
    expect((await pluginCallsSince(again, "plugin:dialog|save"))[0].args).toMatchObject({ defaultPath: target });
    // Cancelled: nothing more was exported and the button is back.
    await convert.waitFor();
    expect(await sentExports(again, "transcode_video_export")).toEqual([]);
    await page.close();
  });

  it("stabilizes only log footage after stabilization was ticked for a log clip", async () => {
    // A log clip through VideoToolbox, stabilization ticked (this machine's ffmpeg has VidStab).
    const { page, mark } = await dropped([files.log], "engine");
    await page.getByRole("button", { name: /VideoToolbox/ }).click();
    const stabilize = page.getByRole("checkbox", { name: "Estabilizar vídeo" });
    await until("a stabilizer", async () => stabilize.isEnabled(), 60_000);
    await stabilize.check();
    await page.getByRole("combobox", { name: "Intensidad de estabilización" }).waitFor();
    await page.getByRole("button", { name: "Atrás" }).click();
    await page.locator('[data-screen="engine"]').waitFor();
    await page.getByRole("button", { name: "Atrás" }).click();

    // A standard clip, imported through the open dialog: its screen offers no stabilization, and
    // its export is not stabilized.
    await host.dialogs([[files.video]]);
    await page.getByRole("button", { name: "Importar archivo(s)…" }).click();
    const convert = page.getByRole("button", { name: "Convertir vídeo" });
    await until("the standard clip's analysis", async () => convert.isEnabled(), 60_000);
    expect(await page.getByText("Estabilizar vídeo").count()).toBe(0);
    const target = join(out, "standard steady.mov");
    await host.dialogs([target]);
    let seen = await watchProgress(page);
    await convert.click();
    await doneButton(page, "Mostrar archivo exportado").waitFor();
    const [single] = await sentExports(mark, "transcode_video_export");
    expect(single.args.args).toMatchObject({ inputPath: files.video, outputPath: target, stabilizeEnabled: false });
    expect((await seen()).filter((p) => p.label.startsWith("Analizando movimiento"))).toEqual([]);
    expect(statSync(target).size).toBeGreaterThan(0);
    expect(await logText(page)).not.toContain("Estabilización:");
    await page.getByRole("button", { name: "Cerrar", exact: true }).click();

    // A mixed batch, standard first: only the log clip goes through VidStab.
    await page.getByRole("button", { name: "Atrás" }).click();
    await page.getByRole("button", { name: "Atrás" }).click();
    await page.getByRole("button", { name: "Importar archivo(s)…" }).waitFor();
    const batchMark = (await host.state()).calls.length;
    await host.drop([files.video, files.log]);
    const convertBoth = page.getByRole("button", { name: "Convertir 2 archivos" });
    await until("the batch's analysis", async () => convertBoth.isEnabled(), 60_000);
    seen = await watchProgress(page);
    await convertBoth.click();
    // Two exports and the two VidStab passes: minutes on a machine whose every core is busy.
    await doneButton(page, "Mostrar último exportado (2)").waitFor({ timeout: 300_000 });
    const [standardRecord] = await sentExports(batchMark, "transcode_video_export");
    const [logRecord] = await sentExports(batchMark, "apply_lut_export");
    expect(standardRecord.args.args).toMatchObject({ inputPath: files.video, stabilizeEnabled: false });
    expect(logRecord.args.args).toMatchObject({ inputPath: files.log, stabilizeEnabled: true, stabilizeEngine: "vidstab" });
    // The motion analysis shows for the second file only.
    const analysing = (await seen()).filter((p) => p.label.startsWith("Analizando movimiento")).map((p) => p.label);
    expect(analysing.filter((label) => label.endsWith("· 1/2"))).toEqual([]);
    await page.close();
  });

  it("applies the default LUT to log footage with the ffmpeg engine, and reports a missing LUT", async () => {
    const { page, mark } = await dropped([files.log], "engine");
    await page.getByRole("button", { name: /VideoToolbox/ }).click();
    await page.locator('[data-screen="video-export"]').waitFor();
    await page.getByRole("combobox", { name: "Codec de vídeo" }).selectOption("h264");
    await page.getByRole("combobox", { name: "Bitrate de exportación" }).selectOption("baja");
    const target = join(out, "A001 rec709.mov");
    await host.dialogs([target]);
    await page.getByRole("button", { name: "Convertir a Rec.709" }).click();
    await doneButton(page, "Mostrar archivo exportado").waitFor();
    const [dialog] = await pluginCallsSince(mark, "plugin:dialog|save");
    expect(dialog.args).toMatchObject({ title: "Guardar vídeo Rec.709", defaultPath: join(media, "A001_slog3 - QRX.mov") });
    const [sent] = await sentExports(mark, "apply_lut_export");
    expect(sent.args.args).toMatchObject({ lutPath: files.lut, exportEngine: "ffmpeg", sharpenAmount: 0, videoCodec: "h264", bitratePreset: "baja", outputPath: target });
    expect(statSync(target).size).toBeGreaterThan(0);
    expect(await logText(page)).toContain("Motor: VideoToolbox\nLUT: Slog3 (Cine)- Rec709.cube\nContenedor: MOV (QuickTime)\nCodec: H.264\nBitrate: Baja (15 Mbps)");
    await page.getByRole("button", { name: "Cerrar", exact: true }).click();

    // Without the LUT file the export fails with the native text.
    rmSync(files.lut);
    await page.getByRole("button", { name: "Atrás" }).click();
    await host.dialogs([join(out, "again.mov")]);
    await page.getByRole("button", { name: "Convertir a Rec.709" }).click();
    await page.getByRole("alert").getByText(`No se encontró el LUT: ${files.lut}`).waitFor();
    await page.close();
  });

  it("converts a batch of three audio files with the n/3 counter, replacing no file", async () => {
    // A file of the user's under one of the batch's default names.
    const notes = join(media, "other - QRX.mp3");
    writeFileSync(notes, "notas de la entrevista\n");
    const { page, mark } = await dropped([files.toneWav, files.toneFlac, files.other], "audio");
    await page.getByRole("combobox", { name: "Formato de audio" }).selectOption("mp3");
    await page.getByRole("combobox", { name: "Bitrate de audio" }).selectOption("192");
    const seen = await watchProgress(page);
    await page.getByRole("button", { name: "Convertir 3 archivos" }).click();
    await doneButton(page, "Mostrar último exportado (3)").waitFor();

    const counters = new Set((await seen()).map((p) => /· (\d\/3)$/.exec(p.label)?.[1]).filter(Boolean));
    expect([...counters]).toEqual(["1/3", "2/3", "3/3"]);
    expect(await pluginCallsSince(mark, "plugin:dialog|save")).toEqual([]);
    // tone.wav and tone.flac would both be "tone - QRX.mp3": the second gets a number; so does
    // other.wav's, whose default name the user's file has.
    const outputs = ["tone - QRX.mp3", "tone - QRX (2).mp3", "other - QRX (2).mp3"].map((name) => join(media, name));
    const sent = await sentExports(mark, "export_mp3");
    expect(sent.map((c) => (c.args.args as { outputPath: string }).outputPath)).toEqual(outputs);
    expect(sent.map((c) => (c.args.args as { audioBitrateKbps: number }).audioBitrateKbps)).toEqual([192, 192, 192]);
    for (const output of outputs) expect(startsWith(output, [0x49, 0x44, 0x33])).toBe(true); // "ID3"
    expect(readFileSync(notes, "utf8")).toBe("notas de la entrevista\n");
    expect(await logText(page)).toContain("Lote completado: 3 archivo(s).");
    await page.close();
  });

  it("exports a PDF as a Lookbook Package", async () => {
    const { page, mark } = await dropped([files.pdf], "lookbook");
    await page.getByText(/^PDF · 1 página · /).waitFor();
    const target = join(out, "book.zip");
    await host.dialogs([target]);
    await page.getByRole("button", { name: "Exportar Lookbook Package" }).click();
    await doneButton(page, "Mostrar archivo exportado").waitFor();
    const [dialog] = await pluginCallsSince(mark, "plugin:dialog|save");
    expect(dialog.args).toEqual({ title: "Guardar Lookbook Package", defaultPath: join(media, "book - QRX.zip"), filters: [{ name: "Lookbook Package", extensions: ["zip"] }] });
    const [sent] = await sentExports(mark, "export_lookbook_package");
    expect(sent.args).toEqual({ args: { inputPath: files.pdf, outputPath: target, imageQuality: 95, useOriginalImages: true } });
    // A ZIP whose first entry is the manifest.
    const zip = readFileSync(target);
    expect(zip.readUInt32LE(0)).toBe(0x04034b50);
    expect(zip.subarray(30, 30 + zip.readUInt16LE(26)).toString()).toBe("manifest.json");
    await page.close();
  });
});

describe("the options drawer", () => {
  it("keeps the window on top, shows the log, and closes", async () => {
    const { page } = await openAppPage(browser, host);
    await page.getByRole("button", { name: "Abrir menú" }).click();
    const drawer = page.getByRole("dialog", { name: "Menú" });
    await drawer.getByText("Opciones").waitFor();
    // This machine has an ffmpeg: the components read ready, and nothing offers an install.
    await drawer.getByRole("checkbox", { name: "FFmpeg (vídeo y audio): instalado" }).waitFor();
    expect(await drawer.getByRole("button", { name: "Instalar componentes…" }).count()).toBe(0);
    const onTop = drawer.getByRole("checkbox", { name: "Mantener ventana encima" });
    await onTop.click();
    // The box follows the command's answer, which reaches the page after the window changed.
    await until("the window on top", async () => (await host.state()).alwaysOnTop);
    await until("the box ticked", () => onTop.isChecked());
    await onTop.click();
    await until("the window back", async () => !(await host.state()).alwaysOnTop);
    await until("the box cleared", async () => !(await onTop.isChecked()));

    expect(await drawer.getByRole("textbox", { name: "Registro" }).count()).toBe(0);
    await drawer.getByRole("checkbox", { name: "Mostrar registro" }).click();
    expect(await drawer.getByRole("textbox", { name: "Registro" }).isVisible()).toBe(true);

    await drawer.getByRole("button", { name: "Cerrar", exact: true }).click();
    expect(await page.getByRole("dialog", { name: "Menú" }).count()).toBe(0);
    // The backdrop closes it too.
    await page.getByRole("button", { name: "Abrir menú" }).click();
    await page.locator(".drawer-backdrop-hit").click({ position: { x: 5, y: 5 } });
    expect(await page.getByRole("dialog", { name: "Menú" }).count()).toBe(0);
    await page.close();
  });

  it("is a dialog for the keyboard: focus inside while open, Escape closes, focus back on the menu", async () => {
    // An image's screen: its selects lie under the backdrop.
    const { page } = await dropped([files.image], "image");
    const menu = page.getByRole("button", { name: "Abrir menú" });
    await menu.focus();
    await page.keyboard.press("Enter");
    const drawer = page.getByRole("dialog", { name: "Menú" });
    await drawer.getByRole("checkbox", { name: "FFmpeg (vídeo y audio): instalado" }).waitFor();
    const close = drawer.getByRole("button", { name: "Cerrar", exact: true });
    const showLog = drawer.getByRole("checkbox", { name: "Mostrar registro" });
    expect(await isFocused(close)).toBe(true);
    const focusInDrawer = () => page.evaluate(() => document.querySelector(".drawer")!.contains(document.activeElement));

    // Round and round its controls, both ways, never to what lies under the backdrop.
    for (const key of ["Tab", "Shift+Tab"]) {
      for (let press = 0; press < 10; press++) {
        await page.keyboard.press(key);
        expect(await focusInDrawer(), `${key} ${press + 1}`).toBe(true);
      }
    }
    await showLog.focus();
    await page.keyboard.press("Tab"); // from the last control to the first
    expect(await isFocused(close)).toBe(true);
    await page.keyboard.press("Shift+Tab");
    expect(await isFocused(showLog)).toBe(true);
    await page.keyboard.press("Space"); // the log box comes last now
    const log = drawer.getByRole("textbox", { name: "Registro" });
    await log.waitFor();
    await page.keyboard.press("Tab");
    expect(await isFocused(log)).toBe(true);
    await page.keyboard.press("Tab");
    expect(await isFocused(close)).toBe(true);

    // Keys as other windows report them: the web view under X gives Shift+Tab (ISO_Left_Tab)
    // no key name, only the code "Tab" and the key code 9; some leave the code empty too.
    const cdp = await page.context().newCDPSession(page);
    const press = async (key: string, code: string, keyCode: number, shift: boolean) => {
      for (const type of ["rawKeyDown", "keyUp"] as const) {
        await cdp.send("Input.dispatchKeyEvent", { type, key, code, windowsVirtualKeyCode: keyCode, modifiers: shift ? 8 : 0 });
      }
    };
    await close.focus();
    await press("Unidentified", "Tab", 9, true);
    expect(await isFocused(log)).toBe(true);
    await press("", "", 9, false);
    expect(await isFocused(close)).toBe(true);
    await press("Unidentified", "", 27, false);
    await drawer.waitFor({ state: "detached" });
    expect(await isFocused(menu)).toBe(true);
    await cdp.detach();

    await menu.click();
    await page.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
    expect(await isFocused(menu)).toBe(true);
    // However it closes, the focus goes back to the menu button.
    for (const closeIt of [() => close.click(), () => page.locator(".drawer-backdrop-hit").click({ position: { x: 5, y: 5 } })]) {
      await menu.click();
      await drawer.waitFor();
      await closeIt();
      await drawer.waitFor({ state: "detached" });
      expect(await isFocused(menu)).toBe(true);
    }
    await page.close();
  });
});
