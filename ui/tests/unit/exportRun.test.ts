import { afterEach, describe, expect, it, vi } from "vitest";
import { libwebpQuality, noToolsMessage, runExport } from "../../src/logic/exportRun";
import { initialState, type AppState } from "../../src/logic/state";
import { execMediaCli, fakeCtx, FakeNative } from "./fakeNative";

const bt709 = { streams: [{ codec_type: "video", color_transfer: "bt709", color_primaries: "bt709", color_space: "bt709" }] };
const standard = { kind: "standard", confidence: "high", label: "El vídeo parece estar en Rec.709 o ya corregido.", suggestedSlog3: false } as const;
const slog3 = { kind: "slog3", confidence: "high", label: "El vídeo parece estar en S-Log3 (metadatos de log / Sony).", suggestedSlog3: true } as const;
const lut = "/home/editor/Movies/Motion Templates.localized/Luts/Slog3 (Cine)- Rec709.cube";
const exportCommands = ["apply_lut_export", "transcode_video_export", "export_mp3", "transcode_audio_export", "transcode_image_export", "export_lookbook_package"];

interface Sent {
  command: string;
  args: Record<string, unknown>;
  batchProgress: AppState["batchProgress"];
}

// The application's own ffmpeg and ffprobe; every export writes the output it was given into
// `files`, the paths where something is.
function exportNative(probes: Record<string, unknown> = {}) {
  const files = new Set<string>();
  const native = new FakeNative()
    .on("resolve_bundled_media_tools", () => ({ ffmpeg: "/app/ffmpeg", ffprobe: "/app/ffprobe", bundled: true }))
    .on("exec_media_cli", execMediaCli(["/app/ffmpeg", "/app/ffprobe"], probes))
    .on("probe_source_video_bitrate", () => 42)
    .on("probe_source_video_resolution", () => ({ width: 320, height: 180 }))
    .on("path_exists", (args) => files.has(String(args.path)));
  const sent: Sent[] = [];
  const ctx = fakeCtx(native);
  for (const command of exportCommands) {
    native.on(command, (payload) => {
      const args = payload.args as Record<string, unknown>;
      sent.push({ command, args, batchProgress: ctx.store.get().batchProgress });
      files.add(String(args.outputPath));
      return args.outputPath;
    });
  }
  return { ctx, native, sent, files };
}

const logLines = (s: AppState) => s.logText.split("\n");

function videoState(patch: Partial<AppState>): Partial<AppState> {
  return {
    inputPath: "/v/clip.mp4",
    batchPaths: ["/v/clip.mp4"],
    fileKind: "video",
    action: "video",
    videoStep: "export",
    lutPath: lut,
    ...patch,
  };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("a single video", () => {
  it("transcodes a standard video to the path of the save dialog, logging its settings", async () => {
    const { ctx, native, sent } = exportNative();
    ctx.store.set(videoState({ colourAnalysis: standard, needsLut: false, bitratePreset: "original", containerFormat: "mov", outputPath: "/v/clip - QRX.mov" }));
    native.dialogAnswers.push("/out/clip final.mov");
    await runExport(ctx);

    expect(native.dialogs).toEqual([
      { title: "Guardar vídeo convertido", defaultPath: "/v/clip - QRX.mov", filters: [{ name: "MOV (QuickTime)", extensions: ["mov"] }] },
    ]);
    expect(sent).toHaveLength(1);
    expect(sent[0].command).toBe("transcode_video_export");
    expect(Object.entries(sent[0].args)).toEqual([
      ["ffmpegPath", "/app/ffmpeg"],
      ["ffprobePath", "/app/ffprobe"],
      ["inputPath", "/v/clip.mp4"],
      ["outputPath", "/out/clip final.mov"],
      ["bitratePreset", "original"],
      ["containerFormat", "mov"],
      ["videoCodec", "hevc"],
      ["resolutionPreset", "original"],
      ["stabilizeEnabled", false],
      ["stabilizeEngine", "gyroflow"],
      ["stabilizeSmoothing", 75],
      ["stabilizeShakiness", 9],
      ["stabilizeZoom", 8],
      ["gyroflowSmoothness", 0.65],
    ]);
    expect(logLines(ctx.store.get())).toEqual([
      "FFmpeg: incluido en la app",
      "Entrada: /v/clip.mp4",
      "Salida: /out/clip final.mov",
      "Contenedor: MOV (QuickTime)",
      "Codec: HEVC (H.265)",
      "Bitrate: Original (42 Mbps detectados)",
      "Resolución: Original (320×180)",
      "Exportado: /out/clip final.mov",
    ]);
    expect(ctx.store.get()).toMatchObject({
      busy: false,
      done: true,
      exportedPaths: ["/out/clip final.mov"],
      outputPath: "/out/clip final.mov",
      errorMessage: null,
      batchProgress: { fileIndex: 0, fileTotal: 1 },
    });
  });

  it("applies the LUT through the droplet, with the stabilization line", async () => {
    const { ctx, native, sent } = exportNative();
    ctx.store.set(
      videoState({
        colourAnalysis: slog3,
        needsLut: true,
        exportEngine: "tintora",
        dropletReady: true,
        stabilizeEnabled: true,
        stabilizeEngine: "vidstab",
        stabilizeStrength: "strong",
        vidstabSupported: true,
        outputPath: "/v/clip - QRX.mp4",
      }),
    );
    native.dialogAnswers.push("/v/clip - QRX.mov");
    await runExport(ctx);

    expect((native.dialogs[0] as { title: string }).title).toBe("Guardar vídeo Rec.709");
    expect(sent[0].command).toBe("apply_lut_export");
    expect(Object.keys(sent[0].args)).toEqual([
      "ffmpegPath", "ffprobePath", "inputPath", "outputPath", "lutPath", "bitratePreset", "containerFormat",
      "videoCodec", "resolutionPreset", "sharpenAmount", "exportEngine", "stabilizeEnabled", "stabilizeEngine",
      "stabilizeSmoothing", "stabilizeShakiness", "stabilizeZoom", "gyroflowSmoothness",
    ]);
    expect(sent[0].args).toMatchObject({ lutPath: lut, sharpenAmount: 0, exportEngine: "tintora", stabilizeEnabled: true, stabilizeSmoothing: 120, stabilizeZoom: 14 });
    expect(logLines(ctx.store.get()).slice(3, -1)).toEqual([
      "Motor: TINTORA",
      "LUT: Slog3 (Cine)- Rec709.cube",
      "Preset: TINTORA S-Log3 (HEVC 422 10-bit, 50 Mbps, MOV)",
      "Estabilización: VidStab (Fuerte) → TINTORA",
    ]);
  });

  it("applies the LUT through VideoToolbox with the presets' labels; a failed probe reads Original", async () => {
    const { ctx, native } = exportNative();
    native.on("probe_source_video_bitrate", () => {
      throw "ffprobe falló";
    });
    ctx.store.set(
      videoState({
        colourAnalysis: slog3,
        needsLut: true,
        exportEngine: "ffmpeg",
        stabilizeEnabled: true, // no stabilizer is ready: no line
        bitratePreset: "original",
        resolutionPreset: "fhd_1080",
        videoCodec: "h264",
        containerFormat: "mp4",
      }),
    );
    native.dialogAnswers.push("/v/out.mp4");
    await runExport(ctx);
    expect(logLines(ctx.store.get()).slice(3, -1)).toEqual([
      "Motor: VideoToolbox",
      "LUT: Slog3 (Cine)- Rec709.cube",
      "Contenedor: MP4",
      "Codec: H.264",
      "Bitrate: Original",
      "Resolución: 1080p (1920×1080)",
    ]);
    // No default output known: the dialog proposes the action's default name.
    expect((native.dialogs[0] as { defaultPath: string }).defaultPath).toBe("/v/clip - QRX.mp4");
  });

  it("never stabilizes a standard video, whatever an earlier log clip left ticked", async () => {
    const { ctx, native, sent } = exportNative();
    ctx.store.set(
      videoState({ colourAnalysis: standard, needsLut: false, stabilizeEnabled: true, stabilizeEngine: "vidstab", stabilizeStrength: "light", vidstabSupported: true }),
    );
    native.dialogAnswers.push("/out/clip.mov");
    await runExport(ctx);
    expect(sent[0].command).toBe("transcode_video_export");
    expect(sent[0].args).toMatchObject({ stabilizeEnabled: false, stabilizeEngine: "vidstab", stabilizeSmoothing: 40, stabilizeShakiness: 7, stabilizeZoom: 4, gyroflowSmoothness: 0.45 });
    expect(logLines(ctx.store.get()).filter((l) => l.startsWith("Estabilización"))).toEqual([]);
  });

  it("extracts the audio of a standard video on the audio tab", async () => {
    const { ctx, native, sent } = exportNative();
    ctx.store.set(videoState({ colourAnalysis: standard, needsLut: false, mediaTab: "audio", audioFormat: "aac", audioBitrate: "192", outputPath: "/v/clip - QRX.m4a" }));
    native.dialogAnswers.push("/v/clip - QRX.m4a");
    await runExport(ctx);
    expect(native.dialogs[0]).toMatchObject({ title: "Guardar audio", filters: [{ name: "AAC (.m4a)", extensions: ["m4a"] }] });
    expect(sent[0]).toMatchObject({ command: "transcode_audio_export", args: { audioFormat: "aac", audioBitrateKbps: 192 } });
    expect(logLines(ctx.store.get()).slice(3, -1)).toEqual(["Formato: aac", "Bitrate: 192 kbps"]);
  });
});

describe("the other actions' settings lines and records", () => {
  const cases: Array<{ what: string; state: Partial<AppState>; command: string; args: Record<string, unknown>; lines: string[] }> = [
    {
      what: "mp3",
      state: { action: "audio", audioFormat: "mp3", audioBitrate: "128" },
      command: "export_mp3",
      args: { ffmpegPath: "/app/ffmpeg", ffprobePath: "/app/ffprobe", inputPath: "/in/a.wav", outputPath: "/out/x", audioBitrateKbps: 128 },
      lines: ["Formato: mp3", "Bitrate: 128 kbps"],
    },
    {
      what: "wav sends the bitrate it does not show",
      state: { action: "audio", audioFormat: "wav", audioBitrate: "nope" },
      command: "transcode_audio_export",
      args: { ffmpegPath: "/app/ffmpeg", ffprobePath: "/app/ffprobe", inputPath: "/in/a.wav", outputPath: "/out/x", audioFormat: "wav", audioBitrateKbps: 320 },
      lines: ["Formato: wav"],
    },
    {
      what: "webp at 95",
      state: { action: "image", imageFormat: "webp", imageQuality: "95", imageResolution: "original", sourceImageSize: { width: 4000, height: 3000 } },
      command: "transcode_image_export",
      args: { ffmpegPath: "/app/ffmpeg", inputPath: "/in/a.wav", outputPath: "/out/x", imageFormat: "webp", imageQuality: 95, resolutionPreset: "original" },
      lines: ["Formato: webp", "Resolución: Original (4000×3000)", "Calidad UI: 95% · libwebp q≈80 · método 4 (lossy VP8)"],
    },
    {
      what: "jpeg with a quality outside the table",
      state: { action: "image", imageFormat: "jpeg", imageQuality: "33", imageResolution: "uhd_4k" },
      command: "transcode_image_export",
      args: { imageFormat: "jpeg", imageQuality: 90, resolutionPreset: "uhd_4k" },
      lines: ["Formato: jpeg", "Resolución: 4K (3840×2160 máx.)", "Calidad: 90%"],
    },
    {
      what: "png sends the quality it hides",
      state: { action: "image", imageFormat: "png", imageQuality: "70", imageResolution: "web" },
      command: "transcode_image_export",
      args: { imageFormat: "png", imageQuality: 70 },
      lines: ["Formato: png", "Resolución: Web (1920×1080 máx.)"],
    },
    {
      what: "lookbook from the PDF's own images",
      state: { action: "lookbook", lookbookQuality: "original" },
      command: "export_lookbook_package",
      args: { inputPath: "/in/a.wav", outputPath: "/out/x", imageQuality: 95, useOriginalImages: true },
      lines: ["Formato: Lookbook Package (ZIP)", "Calidad: Original (imágenes embebidas del PDF)"],
    },
    {
      what: "lookbook in WebP at 80",
      state: { action: "lookbook", lookbookQuality: "80" },
      command: "export_lookbook_package",
      args: { imageQuality: 80, useOriginalImages: false },
      lines: ["Formato: Lookbook Package (ZIP)", "Calidad WebP: 80% · libwebp q=80 · método 4 · Sharp YUV"],
    },
  ];
  for (const c of cases) {
    it(c.what, async () => {
      const { ctx, native, sent } = exportNative();
      ctx.store.set({ inputPath: "/in/a.wav", batchPaths: ["/in/a.wav"], ...c.state });
      native.dialogAnswers.push("/out/x");
      await runExport(ctx);
      expect(sent).toHaveLength(1);
      expect(sent[0].command).toBe(c.command);
      expect(sent[0].args).toMatchObject(c.args);
      const lines = logLines(ctx.store.get());
      const settings = lines.slice(lines.indexOf("Salida: /out/x") + 1, -1);
      expect(settings).toEqual(c.lines);
    });
  }

  it("rounds libwebp's quality halves up", () => {
    expect([95, 90, 80, 70, 100].map(libwebpQuality)).toEqual([80, 76, 68, 59, 84]);
  });

  it("runs a lookbook without any tool, even when none is found", async () => {
    const { ctx, native, sent } = exportNative();
    native.on("resolve_bundled_media_tools", () => null).on("exec_media_cli", execMediaCli([]));
    ctx.store.set({ inputPath: "/d/book.pdf", batchPaths: ["/d/book.pdf"], action: "lookbook", outputPath: "/d/book - QRX.zip" });
    native.dialogAnswers.push("/d/book - QRX.zip");
    await runExport(ctx);
    expect(native.commands()).toEqual(["export_lookbook_package"]);
    expect(native.dialogs[0]).toMatchObject({ title: "Guardar Lookbook Package", filters: [{ name: "Lookbook Package", extensions: ["zip"] }] });
    expect(sent).toHaveLength(1);
    expect(ctx.store.get().done).toBe(true);
  });
});

describe("a batch", () => {
  it("names every output itself, never over an earlier output or a waiting input", async () => {
    const { ctx, native, sent } = exportNative();
    const inputs = ["/m/song.wav", "/m/song.flac", "/m/song - QRX.mp3"];
    ctx.store.set({ inputPath: inputs[0], batchPaths: inputs, fileKind: "audio", action: "audio", audioFormat: "mp3" });
    await runExport(ctx);

    expect(native.dialogs).toEqual([]);
    expect(sent.map((c) => c.args.outputPath)).toEqual(["/m/song - QRX (2).mp3", "/m/song - QRX (3).mp3", "/m/song - QRX - QRX.mp3"]);
    expect(sent.map((c) => c.batchProgress)).toEqual([0, 1, 2].map((i) => ({ fileIndex: i, fileTotal: 3 })));
    expect(logLines(ctx.store.get())).toEqual([
      "FFmpeg: incluido en la app",
      "Lote: 3 archivos",
      "Entrada: /m/song.wav",
      "Salida: /m/song - QRX (2).mp3",
      "Formato: mp3",
      "Bitrate: 320 kbps",
      "Exportado: /m/song - QRX (2).mp3",
      "Entrada: /m/song.flac",
      "Salida: /m/song - QRX (3).mp3",
      "Exportado: /m/song - QRX (3).mp3",
      "Entrada: /m/song - QRX.mp3",
      "Salida: /m/song - QRX - QRX.mp3",
      "Exportado: /m/song - QRX - QRX.mp3",
      "Lote completado: 3 archivo(s).",
    ]);
    expect(ctx.store.get()).toMatchObject({ done: true, exportedPaths: sent.map((c) => c.args.outputPath), outputPath: "/m/song - QRX - QRX.mp3" });
  });

  it("never replaces a file that was there before; a single file leaves that to its save dialog", async () => {
    const { ctx, native, sent, files } = exportNative();
    files.add("/m/a - QRX.mp3"); // the user's own notes
    files.add("/m/b - QRX (2).mp3");
    ctx.store.set({ inputPath: "/m/a.wav", batchPaths: ["/m/a.wav", "/m/b.wav"], fileKind: "audio", action: "audio", audioFormat: "mp3" });
    await runExport(ctx);
    expect(native.dialogs).toEqual([]);
    expect(sent.map((c) => c.args.outputPath)).toEqual(["/m/a - QRX (2).mp3", "/m/b - QRX.mp3"]);
    expect(logLines(ctx.store.get())).toContain("Salida: /m/a - QRX (2).mp3");

    // One file: the dialog proposes the default name, and asks itself before replacing it.
    const single = exportNative();
    single.files.add("/m/a - QRX.mp3");
    single.ctx.store.set({ inputPath: "/m/a.wav", batchPaths: ["/m/a.wav"], fileKind: "audio", action: "audio", audioFormat: "mp3" });
    single.native.dialogAnswers.push("/m/a - QRX.mp3");
    await runExport(single.ctx);
    expect(single.native.dialogs).toMatchObject([{ defaultPath: "/m/a - QRX.mp3" }]);
    expect(single.sent.map((c) => c.args.outputPath)).toEqual(["/m/a - QRX.mp3"]);
    expect(single.native.commands()).not.toContain("path_exists");
  });

  it("stops before a file whose output it cannot check, keeping what was written", async () => {
    const { ctx, native, sent } = exportNative();
    const refusal = "No se pudo comprobar si existe /m/locked/b - QRX.mp3: Permission denied (os error 13)";
    native.on("path_exists", (args) => {
      if (String(args.path).startsWith("/m/locked/")) throw refusal;
      return false;
    });
    ctx.store.set({ inputPath: "/m/a.wav", batchPaths: ["/m/a.wav", "/m/locked/b.wav"], fileKind: "audio", action: "audio", audioFormat: "mp3" });
    await runExport(ctx);
    expect(sent.map((c) => c.args.outputPath)).toEqual(["/m/a - QRX.mp3"]);
    expect(ctx.store.get()).toMatchObject({ errorMessage: refusal, done: false, busy: false, exportedPaths: ["/m/a - QRX.mp3"] });
    expect(logLines(ctx.store.get()).at(-1)).toBe(`Error: ${refusal}`);
  });

  it("gives clip.mov and clip.mp4 two outputs", async () => {
    const { ctx, sent } = exportNative({ "/v/clip.mov": bt709, "/v/clip.mp4": bt709 });
    ctx.store.set(videoState({ batchPaths: ["/v/clip.mov", "/v/clip.mp4"], inputPath: "/v/clip.mov", colourAnalysis: standard, needsLut: false, containerFormat: "mp4" }));
    await runExport(ctx);
    expect(sent.map((c) => c.args.outputPath)).toEqual(["/v/clip - QRX.mp4", "/v/clip - QRX (2).mp4"]);
  });

  it("analyses every video again and picks its command; the settings come once", async () => {
    const { ctx, sent } = exportNative({ "/v/a.mp4": bt709, "/v/b_slog3.mp4": {} });
    ctx.store.set(
      videoState({
        batchPaths: ["/v/a.mp4", "/v/b_slog3.mp4"],
        inputPath: "/v/a.mp4",
        colourAnalysis: standard,
        needsLut: false,
        exportEngine: "ffmpeg",
        bitratePreset: "media",
      }),
    );
    await runExport(ctx);
    expect(sent.map((c) => c.command)).toEqual(["transcode_video_export", "apply_lut_export"]);
    expect(sent[1].args).toMatchObject({ bitratePreset: "media", exportEngine: "ffmpeg", outputPath: "/v/b_slog3 - QRX.mov" });
    const lines = logLines(ctx.store.get());
    expect(lines).not.toContain("Motor: VideoToolbox");
    expect(lines.filter((l) => l.startsWith("Bitrate: "))).toEqual(["Bitrate: Media (35 Mbps)"]);
  });

  // Stabilization ticked on an earlier log clip, VidStab ready: only the log videos are stabilized,
  // and only their settings carry the stabilization line.
  const stabilizationLeftOn = { stabilizeEnabled: true, stabilizeEngine: "vidstab", stabilizeStrength: "strong", vidstabSupported: true } as const;
  const mixedBatches = [
    { what: "standard first", paths: ["/v/a.mp4", "/v/b_slog3.mp4"], first: standard, enabled: [false, true], line: false },
    { what: "log first", paths: ["/v/b_slog3.mp4", "/v/a.mp4"], first: slog3, enabled: [true, false], line: true },
  ];
  for (const c of mixedBatches) {
    it(`stabilizes only the log videos of a mixed batch (${c.what})`, async () => {
      const { ctx, sent } = exportNative({ "/v/a.mp4": bt709, "/v/b_slog3.mp4": {} });
      ctx.store.set(
        videoState({ batchPaths: c.paths, inputPath: c.paths[0], colourAnalysis: c.first, needsLut: c.first === slog3, exportEngine: "ffmpeg", ...stabilizationLeftOn }),
      );
      await runExport(ctx);
      expect(sent.map((x) => [x.args.inputPath, x.args.stabilizeEnabled])).toEqual(c.paths.map((p, i) => [p, c.enabled[i]]));
      for (const x of sent) expect(x.args).toMatchObject({ stabilizeEngine: "vidstab", stabilizeSmoothing: 120, stabilizeShakiness: 10, stabilizeZoom: 14, gyroflowSmoothness: 0.9 });
      expect(logLines(ctx.store.get()).includes("Estabilización: VidStab (Fuerte)")).toBe(c.line);
    });
  }

  it("stops at a failing file, keeping what was written", async () => {
    const { ctx, native, sent } = exportNative();
    native.on("export_mp3", (payload) => {
      const args = payload.args as Record<string, string>;
      if (args.inputPath === "/m/b.wav") throw "FFmpeg falló al exportar:\nInvalid data found when processing input";
      sent.push({ command: "export_mp3", args, batchProgress: ctx.store.get().batchProgress });
      return args.outputPath;
    });
    ctx.store.set({ inputPath: "/m/a.wav", batchPaths: ["/m/a.wav", "/m/b.wav", "/m/c.wav"], fileKind: "audio", action: "audio", audioFormat: "mp3" });
    await runExport(ctx);
    const s = ctx.store.get();
    expect(sent.map((c) => c.args.inputPath)).toEqual(["/m/a.wav"]);
    expect(native.calls.filter((c) => c.command === "export_mp3")).toHaveLength(2);
    expect(s).toMatchObject({
      errorMessage: "FFmpeg falló al exportar:\nInvalid data found when processing input",
      showLog: true,
      progress: null,
      done: false,
      busy: false,
      exportedPaths: ["/m/a - QRX.mp3"],
      outputPath: "/m/a - QRX.mp3",
    });
    expect(logLines(s).slice(-2)).toEqual(["Error: FFmpeg falló al exportar:", "Invalid data found when processing input"]);
    expect(logLines(s)).not.toContain("Lote completado: 1 archivo(s).");
  });
});

describe("runs that end early", () => {
  it("does nothing but clear the bar when the save dialog is cancelled", async () => {
    const { ctx, native, sent } = exportNative();
    ctx.store.set({ inputPath: "/i/a.png", batchPaths: ["/i/a.png"], action: "image", outputPath: "/i/a - QRX.webp" });
    await runExport(ctx);
    expect(native.dialogs).toHaveLength(1);
    expect(sent).toEqual([]);
    expect(ctx.store.get()).toMatchObject({ busy: false, done: false, progress: null, outputPath: "/i/a - QRX.webp" });
    expect(logLines(ctx.store.get())).toEqual(["FFmpeg: incluido en la app"]);
  });

  it("warns when no ffmpeg is found and never sets busy", async () => {
    const { ctx, native } = exportNative();
    native.on("resolve_bundled_media_tools", () => null).on("exec_media_cli", execMediaCli([]));
    ctx.store.set({ inputPath: "/i/a.png", batchPaths: ["/i/a.png"], action: "image", errorMessage: "old" });
    let wasBusy = false;
    ctx.store.subscribe(() => (wasBusy ||= ctx.store.get().busy));
    await runExport(ctx);
    expect(ctx.store.get()).toMatchObject({ toolWarning: noToolsMessage, errorMessage: noToolsMessage, showLog: true, progress: null });
    expect(wasBusy).toBe(false);
    expect(native.dialogs).toEqual([]);
  });

  it("reports an export that answers no path", async () => {
    const { ctx, native } = exportNative();
    native.on("transcode_image_export", () => "");
    ctx.store.set({ inputPath: "/i/a.png", batchPaths: ["/i/a.png"], action: "image" });
    native.dialogAnswers.push("/i/out.webp");
    await runExport(ctx);
    expect(ctx.store.get()).toMatchObject({ errorMessage: "La exportación no devolvió una ruta de salida.", done: false, exportedPaths: [] });
    expect(logLines(ctx.store.get()).at(-1)).toBe("Error: La exportación no devolvió una ruta de salida.");
  });

  it("starts one run for two quick presses", async () => {
    const { ctx, native, sent } = exportNative();
    ctx.store.set({ inputPath: "/m/a.wav", batchPaths: ["/m/a.wav", "/m/b.wav"], action: "audio", audioFormat: "flac" });
    await Promise.all([runExport(ctx), runExport(ctx)]);
    expect(sent).toHaveLength(2);
    expect(native.calls.filter((c) => c.command === "resolve_bundled_media_tools")).toHaveLength(1);
  });

  it("does nothing outside the window, without input or while busy", async () => {
    for (const patch of [{ inputPath: null, batchPaths: [] }, { busy: true }, { action: null }]) {
      const { ctx, native } = exportNative();
      ctx.store.set({ inputPath: "/m/a.wav", batchPaths: ["/m/a.wav"], action: "audio", ...patch });
      await runExport(ctx);
      expect(native.calls).toEqual([]);
    }
    const { ctx, native } = exportNative();
    native.insideWindow = false;
    ctx.store.set({ inputPath: "/m/a.wav", batchPaths: ["/m/a.wav"], action: "audio" });
    await runExport(ctx);
    expect(native.calls).toEqual([]);
  });
});

describe("the bar after a run", () => {
  async function runWithLastEvent(pct: number) {
    vi.useFakeTimers();
    const { ctx, native } = exportNative();
    native.on("transcode_image_export", (payload) => {
      ctx.store.set({ progress: { pct, label: "Exportando imagen" } }); // as the listener writes it
      return (payload.args as Record<string, unknown>).outputPath;
    });
    ctx.store.set({ ...initialState(), inputPath: "/i/a.png", batchPaths: ["/i/a.png"], action: "image" });
    native.dialogAnswers.push("/i/out.webp");
    await runExport(ctx);
    return ctx;
  }

  it("clears a bar at 100 after 1,800 ms", async () => {
    const ctx = await runWithLastEvent(100);
    vi.advanceTimersByTime(1799);
    expect(ctx.store.get().progress).toEqual({ pct: 100, label: "Exportando imagen" });
    vi.advanceTimersByTime(1);
    expect(ctx.store.get().progress).toBeNull();
  });

  it("leaves a bar that stopped short of 100 on the finished view", async () => {
    const ctx = await runWithLastEvent(97);
    vi.advanceTimersByTime(5000);
    expect(ctx.store.get()).toMatchObject({ done: true, progress: { pct: 97 } });
  });
});
