import { describe, expect, it } from "vitest";
import { importFiles, openImportDialog, unsupportedError } from "../../src/logic/importing";
import { goBack, resetAll, revealInputs } from "../../src/logic/navigation";
import { engineScreen, videoExportScreen } from "../../src/logic/state";
import { selectEngine } from "../../src/logic/engine";
import { deferred, execMediaCli, fakeCtx, FakeNative, settle } from "./fakeNative";

const bt709 = { streams: [{ codec_type: "video", color_transfer: "bt709", color_primaries: "bt709", color_space: "bt709" }] };
const dropletReady = { compressorReady: true, presetReady: true, dropletBundled: true, exportReady: true, compressorDetail: "", presetDetail: "" };

function mediaNative(probes: Record<string, unknown> = {}, droplet = dropletReady) {
  return new FakeNative()
    .on("resolve_bundled_media_tools", () => null)
    .on("exec_media_cli", execMediaCli(["ffmpeg", "ffprobe"], probes))
    .on("probe_source_video_resolution", () => ({ width: 1920, height: 1080 }))
    .on("probe_source_video_bitrate", () => 42)
    .on("probe_source_image_dimensions", () => ({ width: 4000, height: 3000 }))
    .on("probe_pdf_document", () => ({ id: "book", title: "book", pagesCount: 3, width: 1240, height: 1754, aspectRatio: "A4", orientation: "portrait" }))
    .on("get_tintora_export_status", () => droplet);
}

describe("importFiles", () => {
  it("imports three videos of a drop with a PDF, logging the skipped file", async () => {
    const ctx = fakeCtx(mediaNative({ "/v/a.mp4": bt709 }));
    importFiles(ctx, ["/v/a.mp4", "/v/b.mov", "/v/c.mkv", "/d/book.pdf"]);
    const s = ctx.store.get();
    expect(s.batchPaths).toEqual(["/v/a.mp4", "/v/b.mov", "/v/c.mkv"]);
    expect([s.inputPath, s.fileKind, s.action, s.analysing, s.outputPath]).toEqual(["/v/a.mp4", "video", "video", true, null]);
    expect(s.logText).toBe("Se omitieron 1 archivo(s) con un tipo distinto al del lote.\nImportados 3 archivos (video)");
    await settle();
    expect(ctx.store.get().analysing).toBe(false);
  });

  it("keeps the previous import when nothing is accepted", () => {
    const ctx = fakeCtx(mediaNative());
    importFiles(ctx, ["/m/song.flac"]);
    importFiles(ctx, ["/notes.txt"]);
    const s = ctx.store.get();
    expect(s.inputPath).toBe("/m/song.flac");
    expect(s.errorMessage).toBe(unsupportedError);
    expect(s.logText.split("\n")).toEqual(["Importado (audio): song.flac", "Formato no admitido. Usa vídeo, audio, imagen o PDF."]);
  });

  it("sets each kind's choices and default output", async () => {
    const ctx = fakeCtx(mediaNative());
    const cases = [
      { paths: ["/m/song.flac"], want: { audioFormat: "flac", action: "audio", audioStep: "convert", outputPath: "/m/song - QRX.flac" } },
      { paths: ["/m/voice.m4a"], want: { audioFormat: "mp3", outputPath: "/m/voice - QRX.mp3" } },
      { paths: ["/i/a.PNG"], want: { imageFormat: "webp", action: "image", imageStep: "convert", outputPath: "/i/a - QRX.webp", sourceImageSize: { width: 4000, height: 3000 } } },
      { paths: ["/d/book.pdf"], want: { action: "lookbook", lookbookStep: "export", outputPath: "/d/book - QRX.zip", imageStep: null, audioStep: null } },
    ];
    for (const c of cases) {
      importFiles(ctx, c.paths);
      await settle();
      expect(ctx.store.get()).toMatchObject(c.want);
    }
    expect(ctx.store.get().pdfProbe?.pagesCount).toBe(3);
    expect(ctx.store.get().logText).toContain("PDF: 3 páginas · 1240×1754 · A4 · portrait");
    expect(ctx.store.get().logText).toContain("Resolución de origen: 4000×3000");
  });

  it("sends a standard video straight to its export step with the original bitrate", async () => {
    const ctx = fakeCtx(mediaNative({ "/v/clip.mp4": bt709 }));
    ctx.store.set({ videoCodec: "h264" });
    importFiles(ctx, ["/v/clip.mp4"]);
    await settle();
    const s = ctx.store.get();
    expect(s).toMatchObject({
      needsLut: false,
      videoStep: "export",
      bitratePreset: "original",
      containerFormat: "mov",
      videoCodec: "h264",
      outputPath: "/v/clip - QRX.mp4",
      sourceResolution: { width: 1920, height: 1080 },
      sourceBitrateMbps: 42,
    });
    expect(videoExportScreen(s)).toBe(true);
    expect(s.logText.split("\n").slice(1)).toEqual([
      "Resolución de origen: 1920×1080",
      "Bitrate de origen: 42 Mbps",
      "Análisis: El vídeo parece estar en Rec.709 o ya corregido.",
      "Conversión: vídeo (sin LUT)",
    ]);
  });

  it("sends log footage to the engine screen with the droplet when it is ready, whatever was stored", async () => {
    const ctx = fakeCtx(mediaNative());
    ctx.store.set({ exportEngine: "ffmpeg" });
    importFiles(ctx, ["/v/A001_slog3.MOV"]);
    await settle();
    const s = ctx.store.get();
    expect(s).toMatchObject({ needsLut: true, videoStep: "engine", exportEngine: "tintora", dropletReady: true, bitratePreset: "droplet", outputPath: "/v/A001_slog3 - QRX.mov" });
    expect(s.colourAnalysis?.kind).toBe("slog3");
    expect(engineScreen(s)).toBe(true);
  });

  it("falls back to the engine screen when the analysis fails", async () => {
    const native = mediaNative().on("exec_media_cli", (args) => {
      if ((args.args as string[])[0] === "-version") return { code: 0, stdout: "", stderr: "" };
      throw "failed to spawn ffprobe";
    });
    const ctx = fakeCtx(native);
    importFiles(ctx, ["/v/clip.mp4"]);
    await settle();
    expect(ctx.store.get()).toMatchObject({
      needsLut: true,
      videoStep: "engine",
      analysing: false,
      exportEngine: "tintora",
      outputPath: "/v/clip - QRX.mp4",
      colourAnalysis: { kind: "unknown" },
    });
    expect(native.commands()).not.toContain("probe_source_video_resolution");
  });

  it("does nothing while a run is going", () => {
    const ctx = fakeCtx(mediaNative());
    ctx.store.set({ busy: true });
    importFiles(ctx, ["/m/song.mp3"]);
    expect(ctx.store.get().inputPath).toBeNull();
    expect(ctx.store.get().logText).toBe("");
  });
});

describe("late answers of a replaced import", () => {
  it("drops the video analysis when another import came first", async () => {
    const held = deferred<unknown>();
    const native = mediaNative().on("exec_media_cli", (args) =>
      (args.args as string[])[0] === "-version" ? { code: 0, stdout: "", stderr: "" } : held.promise,
    );
    const ctx = fakeCtx(native);
    importFiles(ctx, ["/v/clip.mp4"]);
    await settle();
    importFiles(ctx, ["/m/song.wav"]);
    held.resolve({ code: 0, stdout: JSON.stringify(bt709), stderr: "" });
    await settle();
    const s = ctx.store.get();
    expect(s).toMatchObject({ action: "audio", outputPath: "/m/song - QRX.wav", colourAnalysis: null, videoStep: null, analysing: false });
    expect(s.logText).not.toContain("Análisis");
    expect(native.commands()).not.toContain("probe_source_video_resolution");
  });

  it("drops a probe answer that arrives after a reset", async () => {
    const held = deferred<unknown>();
    const ctx = fakeCtx(mediaNative().on("probe_pdf_document", () => held.promise));
    importFiles(ctx, ["/d/book.pdf"]);
    resetAll(ctx);
    held.resolve({ id: "b", title: "b", pagesCount: 9, width: 1, height: 1, aspectRatio: "1:1", orientation: "portrait" });
    await settle();
    expect(ctx.store.get().pdfProbe).toBeNull();
    expect(ctx.store.get().logText).toBe("");
  });
});

describe("navigation", () => {
  it("goes back from a log video's export step to the engine screen, then empties the page", async () => {
    const ctx = fakeCtx(mediaNative());
    importFiles(ctx, ["/v/clip_slog3.mov"]);
    await settle();
    selectEngine(ctx, "ffmpeg");
    expect(ctx.store.get().videoStep).toBe("export");
    goBack(ctx);
    expect(ctx.store.get().videoStep).toBe("engine");
    goBack(ctx);
    expect(ctx.store.get()).toMatchObject({ inputPath: null, action: null, logText: "", needsLut: true });
  });

  it("returns from a finished run to the same files' screen", () => {
    const ctx = fakeCtx(mediaNative());
    importFiles(ctx, ["/i/a.png"]);
    ctx.store.set({ done: true, errorMessage: "x", imageStep: null, outputPath: "/i/a - QRX.webp" });
    goBack(ctx);
    expect(ctx.store.get()).toMatchObject({ done: false, errorMessage: null, action: "image", imageStep: "convert", inputPath: "/i/a.png" });
  });

  it("resets while the analysis runs, keeping what outlives an import", () => {
    const ctx = fakeCtx(mediaNative());
    ctx.store.set({ lutPath: "/l.cube", exportEngine: "ffmpeg", stabilizeEnabled: true, toolWarning: "w", alwaysOnTop: true });
    importFiles(ctx, ["/v/clip.mp4"]);
    goBack(ctx);
    expect(ctx.store.get()).toMatchObject({
      inputPath: null, analysing: false, logText: "",
      lutPath: "/l.cube", exportEngine: "ffmpeg", stabilizeEnabled: true, toolWarning: "w", alwaysOnTop: true,
    });
  });

  it("reveals the batch and logs a failed reveal", async () => {
    const ctx = fakeCtx(mediaNative());
    importFiles(ctx, ["/m/a.mp3", "/m/b.mp3"]);
    await revealInputs(ctx);
    expect(ctx.native.revealed).toEqual([["/m/a.mp3", "/m/b.mp3"]]);
    ctx.native.revealError = "no file manager";
    await revealInputs(ctx);
    expect(ctx.store.get().logText.split("\n").pop()).toBe("No se pudo abrir la ubicación: no file manager");
  });

  it("imports the dialog's files, a single answer as a list of one", async () => {
    const ctx = fakeCtx(mediaNative());
    ctx.native.dialogAnswers.push("/m/song.mp3");
    await openImportDialog(ctx);
    expect(ctx.store.get().batchPaths).toEqual(["/m/song.mp3"]);
    const dialog = ctx.native.dialogs[0] as { title: string; multiple: boolean; filters: Array<{ name: string; extensions: string[] }> };
    expect(dialog.title).toBe("Importar vídeo, audio, imagen o PDF");
    expect(dialog.multiple).toBe(true);
    expect(dialog.filters[0].name).toBe("Vídeo, audio, imagen y PDF");
    expect(dialog.filters[0].extensions.slice(0, 2)).toEqual(["mp4", "mov"]);
    expect(dialog.filters[0].extensions.at(-1)).toBe("pdf");
  });
});
