// The export run behind every action button: the current file through its save dialog, or every
// file of the batch under its default name, one after another through the native export
// commands, with its steps in the log. The "export-progress" listener (startup.ts) fills the bar
// meanwhile, summed over the batch through `batchProgress`.

import { ColourProfileDetection, needsLutConversion } from "./colour";
import { imageResolutionText } from "./choices";
import { appendLog, errorText, type Ctx } from "./context";
import { fileName } from "./files";
import { discoverMediaTools, type MediaTools } from "./mediaTools";
import {
  audioSaveFilter,
  defaultOutputForAction,
  freeOutputPath,
  imageSaveFilter,
  lookbookSaveFilter,
  videoSaveFilter,
  type DialogFilter,
  type RunAction,
} from "./naming";
import {
  audioKbps,
  imageQuality,
  labelOf,
  lookbookQuality,
  videoBitratePresets,
  videoCodecOptions,
  videoContainers,
  videoResolutionPresets,
} from "./presets";
import type { MediaDimensions } from "./records";
import { stabilizationArgs, stabilizationStrengths, stabilizeActive, stabilizerEngines } from "./stabilization";
import { runPaths, standardVideo, type AppState } from "./state";
import type { Store } from "./store";

export const noToolsMessage =
  "No se encontró FFmpeg. Reinstala la app de producción o elige ffmpeg manualmente en el menú.";
export const emptyAnswerMessage = "La exportación no devolvió una ruta de salida.";
export const progressClearDelayMs = 1800;

// Runs being started: the tool search comes before `busy` is set, and a second press meanwhile
// must not start a second run.
const starting = new WeakSet<Store>();

export async function runExport(ctx: Ctx): Promise<void> {
  const s = ctx.store.get();
  if (!ctx.native.inside() || runPaths(s).length === 0 || s.action === null || s.busy) return;
  if (starting.has(ctx.store)) return;
  starting.add(ctx.store);
  try {
    ctx.store.set({ errorMessage: null });
    let tools: MediaTools | null = null;
    if (s.action !== "lookbook") {
      tools = await findTools(ctx);
      if (!tools) return;
    }
    await runFiles(ctx, tools);
  } finally {
    starting.delete(ctx.store);
  }
}

async function findTools(ctx: Ctx): Promise<MediaTools | null> {
  let tools: MediaTools | null;
  try {
    tools = await discoverMediaTools(ctx.native);
  } catch {
    tools = null;
  }
  if (!tools) {
    ctx.store.set({ toolWarning: noToolsMessage, errorMessage: noToolsMessage, showLog: true });
    return null;
  }
  if (tools.bundled) appendLog(ctx, "FFmpeg: incluido en la app");
  return tools;
}

// A standard video on the "Audio" tab extracts its audio, exactly like an audio run.
export function runActionOf(s: AppState): RunAction {
  if (s.action === "video" && standardVideo(s) && s.mediaTab === "audio") return "audio";
  return s.action ?? "video";
}

// One run: the choices as they stood when it started (the screens lock them while `busy`).
interface Run {
  ctx: Ctx;
  s: AppState;
  tools: MediaTools | null;
  action: RunAction;
  paths: string[];
}

interface FileStep {
  file: string;
  output: string;
  needsLut: boolean;
  first: boolean;
}

async function runFiles(ctx: Ctx, tools: MediaTools | null): Promise<void> {
  const s = ctx.store.get();
  const run: Run = { ctx, s, tools, action: runActionOf(s), paths: runPaths(s) };
  const total = run.paths.length;
  if (total > 1) appendLog(ctx, `Lote: ${total} archivos`);
  ctx.store.set({ busy: true, done: false, exportedPaths: [], progress: { pct: 0, label: "Iniciando…" } });
  const written: string[] = [];
  try {
    for (const [i, file] of run.paths.entries()) {
      // The progress listener reads the position as each event arrives.
      ctx.store.set({ batchProgress: { fileIndex: i, fileTotal: total } });
      const needsLut = run.action === "video" ? await fileNeedsLut(run, file) : false;
      const output = total > 1 ? await batchOutput(run, file, written) : await askOutput(run, file, needsLut);
      if (output === null) break;
      appendLog(ctx, `Entrada: ${file}`);
      appendLog(ctx, `Salida: ${output}`);
      const answer = await exportFile(run, { file, output, needsLut, first: i === 0 });
      if (typeof answer !== "string" || answer === "") throw new Error(emptyAnswerMessage);
      written.push(answer);
      appendLog(ctx, `Exportado: ${answer}`);
    }
    finished(run, written);
  } catch (rejection) {
    failed(run, written, errorText(rejection));
  } finally {
    ctx.store.set({ busy: false, batchProgress: { fileIndex: 0, fileTotal: 1 } });
    setTimeout(() => {
      if (ctx.store.get().progress?.pct === 100) ctx.store.set({ progress: null });
    }, progressClearDelayMs);
  }
}

function finished(run: Run, written: string[]): void {
  const { ctx } = run;
  if (written.length === 0) {
    ctx.store.set({ progress: null }); // the save dialog was cancelled
    return;
  }
  ctx.store.set({ exportedPaths: written, outputPath: written.at(-1)!, done: true, errorMessage: null });
  if (run.paths.length > 1) appendLog(ctx, `Lote completado: ${written.length} archivo(s).`);
}

function failed(run: Run, written: string[], message: string): void {
  const { ctx } = run;
  ctx.store.set({ errorMessage: message, showLog: true });
  appendLog(ctx, `Error: ${message}`);
  ctx.store.set({
    progress: null,
    ...(written.length > 0 ? { exportedPaths: written, outputPath: written.at(-1)! } : {}),
  });
}

// In a batch every video is analysed again; the verdict of the first file decides when that fails.
async function fileNeedsLut(run: Run, file: string): Promise<boolean> {
  if (run.paths.length <= 1 || !run.tools) return run.s.needsLut;
  try {
    return needsLutConversion(await ColourProfileDetection(run.ctx.native, run.tools.ffprobe, file));
  } catch {
    return run.s.needsLut;
  }
}

const defaultOutput = (run: Run, file: string): string =>
  defaultOutputForAction(file, run.action, run.s.containerFormat, run.s);

function saveDialogOf(run: Run, needsLut: boolean): { title: string; filter: DialogFilter } {
  const s = run.s;
  switch (run.action) {
    case "audio":
      return { title: "Guardar audio", filter: audioSaveFilter(s.audioFormat) };
    case "image":
      return { title: "Guardar imagen", filter: imageSaveFilter(s.imageFormat) };
    case "lookbook":
      return { title: "Guardar Lookbook Package", filter: lookbookSaveFilter };
    case "video":
      return {
        title: needsLut ? "Guardar vídeo Rec.709" : "Guardar vídeo convertido",
        filter: videoSaveFilter(s.containerFormat),
      };
  }
}

// A batch file's output: its default name, or the next free number where that name is taken.
// The native side tells whether a file is there; the page's file-system grant reaches only some
// folders.
function batchOutput(run: Run, file: string, written: string[]): Promise<string> {
  const exists = (path: string) => run.ctx.native.invoke<boolean>("path_exists", { path }).then((answer) => answer === true);
  return freeOutputPath(defaultOutput(run, file), [...run.paths, ...written], exists);
}

// The single file's output from the save dialog; none when it is cancelled.
async function askOutput(run: Run, file: string, needsLut: boolean): Promise<string | null> {
  const { title, filter } = saveDialogOf(run, needsLut);
  const chosen = await run.ctx.native.saveDialog({
    title,
    defaultPath: run.s.outputPath ?? defaultOutput(run, file),
    filters: [filter],
  });
  return typeof chosen === "string" && chosen !== "" ? chosen : null;
}

// ---- one file ----

function exportFile(run: Run, step: FileStep): Promise<unknown> {
  switch (run.action) {
    case "video":
      return exportVideo(run, step);
    case "audio":
      return exportAudio(run, step);
    case "image":
      return exportImage(run, step);
    case "lookbook":
      return exportLookbook(run, step);
  }
}

function logSettings(run: Run, step: FileStep, lines: string[]): void {
  if (!step.first) return;
  for (const line of lines) appendLog(run.ctx, line);
}

const invokeExport = (run: Run, command: string, args: Record<string, unknown>): Promise<unknown> =>
  run.ctx.native.invoke<unknown>(command, { args });

// The log's words for the "original" presets: what the source has, when the probe can tell.
async function probedOriginal<T>(run: Run, command: string, file: string, describe: (value: T) => string): Promise<string> {
  try {
    const value = await run.ctx.native.invoke<T | null>(command, {
      args: { ffprobePath: run.tools!.ffprobe, inputPath: file },
    });
    return value === null || value === undefined ? "Original" : `Original (${describe(value)})`;
  } catch {
    return "Original";
  }
}

async function videoLogTexts(run: Run, file: string): Promise<{ bitrate: string; resolution: string }> {
  const s = run.s;
  const bitrate =
    s.bitratePreset === "original"
      ? await probedOriginal<number>(run, "probe_source_video_bitrate", file, (mbps) => `${mbps} Mbps detectados`)
      : labelOf(videoBitratePresets, s.bitratePreset);
  const resolution =
    s.resolutionPreset === "original"
      ? await probedOriginal<MediaDimensions>(run, "probe_source_video_resolution", file, (d) => `${d.width}×${d.height}`)
      : labelOf(videoResolutionPresets, s.resolutionPreset);
  return { bitrate, resolution };
}

function stabilizationText(s: AppState): string {
  const engine = labelOf(stabilizerEngines, s.stabilizeEngine);
  const strength = labelOf(stabilizationStrengths, s.stabilizeStrength);
  return `Estabilización: ${engine} (${strength})`;
}

async function exportVideo(run: Run, step: FileStep): Promise<unknown> {
  const s = run.s;
  const tools = run.tools!;
  const texts = await videoLogTexts(run, step.file);
  const stabilizing = stabilizeActive(s);
  const presetLines = [
    `Contenedor: ${labelOf(videoContainers, s.containerFormat)}`,
    `Codec: ${labelOf(videoCodecOptions, s.videoCodec)}`,
    `Bitrate: ${texts.bitrate}`,
    `Resolución: ${texts.resolution}`,
  ];
  const lutFile = fileName(s.lutPath);
  const head = { ffmpegPath: tools.ffmpeg, ffprobePath: tools.ffprobe, inputPath: step.file, outputPath: step.output };
  const presets = {
    bitratePreset: s.bitratePreset,
    containerFormat: s.containerFormat,
    videoCodec: s.videoCodec,
    resolutionPreset: s.resolutionPreset,
  };
  if (!step.needsLut) {
    // A standard video's screen offers no stabilization, so none is applied or logged.
    logSettings(run, step, presetLines);
    return invokeExport(run, "transcode_video_export", { ...head, ...presets, ...stabilizationArgs(s, false) });
  }
  if (s.exportEngine === "tintora") {
    logSettings(run, step, [
      "Motor: TINTORA",
      `LUT: ${lutFile}`,
      "Preset: TINTORA S-Log3 (HEVC 422 10-bit, 50 Mbps, MOV)",
      ...(stabilizing ? [`${stabilizationText(s)} → TINTORA`] : []),
    ]);
  } else {
    logSettings(run, step, [
      "Motor: VideoToolbox",
      `LUT: ${lutFile}`,
      ...presetLines,
      ...(stabilizing ? [stabilizationText(s)] : []),
    ]);
  }
  return invokeExport(run, "apply_lut_export", {
    ...head,
    lutPath: s.lutPath,
    ...presets,
    sharpenAmount: 0,
    exportEngine: s.exportEngine,
    ...stabilizationArgs(s, true),
  });
}

function exportAudio(run: Run, step: FileStep): Promise<unknown> {
  const s = run.s;
  const tools = run.tools!;
  const kbps = audioKbps(s.audioBitrate);
  logSettings(run, step, [
    `Formato: ${s.audioFormat}`,
    ...(s.audioFormat === "mp3" || s.audioFormat === "aac" ? [`Bitrate: ${kbps} kbps`] : []),
  ]);
  const head = { ffmpegPath: tools.ffmpeg, ffprobePath: tools.ffprobe, inputPath: step.file, outputPath: step.output };
  if (s.audioFormat === "mp3") return invokeExport(run, "export_mp3", { ...head, audioBitrateKbps: kbps });
  return invokeExport(run, "transcode_audio_export", { ...head, audioFormat: s.audioFormat, audioBitrateKbps: kbps });
}

// libwebp's quality for the page's quality, as the log shows it: the nearest whole number, halves up.
export const libwebpQuality = (quality: number): number => Math.floor(quality * 0.844 + 0.5);

function exportImage(run: Run, step: FileStep): Promise<unknown> {
  const s = run.s;
  const quality = imageQuality(s.imageQuality);
  const qualityLines: Record<string, string[]> = {
    webp: [`Calidad UI: ${quality}% · libwebp q≈${libwebpQuality(quality)} · método 4 (lossy VP8)`],
    jpeg: [`Calidad: ${quality}%`],
  };
  logSettings(run, step, [
    `Formato: ${s.imageFormat}`,
    `Resolución: ${imageResolutionText(s)}`,
    ...(qualityLines[s.imageFormat] ?? []),
  ]);
  return invokeExport(run, "transcode_image_export", {
    ffmpegPath: run.tools!.ffmpeg,
    inputPath: step.file,
    outputPath: step.output,
    imageFormat: s.imageFormat,
    imageQuality: quality,
    resolutionPreset: s.imageResolution,
  });
}

function exportLookbook(run: Run, step: FileStep): Promise<unknown> {
  const s = run.s;
  const { imageQuality: quality, useOriginalImages } = lookbookQuality(s.lookbookQuality);
  logSettings(run, step, [
    "Formato: Lookbook Package (ZIP)",
    useOriginalImages
      ? "Calidad: Original (imágenes embebidas del PDF)"
      : `Calidad WebP: ${quality}% · libwebp q=${quality} · método 4 · Sharp YUV`,
  ]);
  return invokeExport(run, "export_lookbook_package", {
    inputPath: step.file,
    outputPath: step.output,
    imageQuality: quality,
    useOriginalImages,
  });
}
