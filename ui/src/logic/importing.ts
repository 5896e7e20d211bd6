// Files coming in: the batch of one kind, what each kind sets and probes, and the video analysis.
// Probes run after the import has returned; their answers are dropped once a newer import or a
// reset has replaced the import they belong to.

import { ColourProfileDetection, defaultColourAnalysis, needsLutConversion, type ColourAnalysis } from "./colour";
import { appendLog, type Ctx } from "./context";
import { fetchTintoraStatus } from "./engine";
import { extensionOf, fileName, importDialogExtensions, selectBatch } from "./files";
import { discoverMediaTools, type MediaTools } from "./mediaTools";
import {
  defaultAudioOutputPath,
  defaultImageOutputPath,
  defaultLookbookOutputPath,
  defaultVideoOutputPath,
} from "./naming";
import type { MediaDimensions, PdfDocumentProbe, TintoraExportStatus } from "./records";
import type { AppState, FileKind } from "./state";

export const unsupportedLogLine = "Formato no admitido. Usa vídeo, audio, imagen o PDF.";
export const unsupportedError =
  "Formato no admitido. Usa vídeo (MP4, MOV…), audio (MP3, WAV…), imagen (PNG, JPEG…) o PDF.";
export const analysingMessage = "Analizando perfil de color del vídeo…";

// A view of the context that writes only while its import is the current one.
interface ImportScope {
  ctx: Ctx;
  current(): boolean;
  set(patch: Partial<AppState>): void;
  log(line: string): void;
}

function importScope(ctx: Ctx, generation: number): ImportScope {
  const current = () => ctx.store.isCurrent(generation);
  return {
    ctx,
    current,
    set: (patch) => current() && ctx.store.set(patch),
    log: (line) => current() && appendLog(ctx, line),
  };
}

function keptAudioFormat(inputPath: string): string {
  const extension = extensionOf(inputPath);
  return extension === "mp3" || extension === "wav" || extension === "flac" ? extension : "mp3";
}

function kindSettings(kind: FileKind, input: string): Partial<AppState> {
  switch (kind) {
    case "audio": {
      const audioFormat = keptAudioFormat(input);
      return {
        audioFormat,
        action: "audio",
        audioStep: "convert",
        imageStep: null,
        lookbookStep: null,
        pdfProbe: null,
        outputPath: defaultAudioOutputPath(input, audioFormat),
      };
    }
    case "image":
      return {
        imageFormat: "webp",
        imageQuality: "95",
        imageResolution: "uhd_4k",
        sourceImageSize: null,
        action: "image",
        imageStep: "convert",
        lookbookStep: null,
        audioStep: null,
        pdfProbe: null,
        outputPath: defaultImageOutputPath(input, "webp"),
      };
    case "pdf":
      return {
        lookbookQuality: "original",
        action: "lookbook",
        lookbookStep: "export",
        imageStep: null,
        audioStep: null,
        pdfProbe: null,
        outputPath: defaultLookbookOutputPath(input),
      };
    case "video":
      return {
        containerFormat: "mov",
        bitratePreset: "droplet",
        resolutionPreset: "original",
        sourceResolution: null,
        sourceBitrateMbps: null,
        action: "video",
        mediaTab: "video",
        colourAnalysis: null,
        analysing: true,
        lookbookStep: null,
        pdfProbe: null,
        imageStep: null,
        audioStep: null,
        outputPath: null,
      };
  }
}

export function importFiles(ctx: Ctx, paths: readonly unknown[]): void {
  if (ctx.store.get().busy) return;
  const batch = selectBatch(paths);
  if (batch.kind === null) {
    appendLog(ctx, unsupportedLogLine);
    ctx.store.set({ errorMessage: unsupportedError });
    return;
  }
  if (batch.skipped > 0) {
    appendLog(ctx, `Se omitieron ${batch.skipped} archivo(s) con un tipo distinto al del lote.`);
  }
  const generation = ctx.store.nextImport();
  const input = batch.paths[0];
  ctx.store.set({
    batchPaths: batch.paths,
    inputPath: input,
    fileKind: batch.kind,
    exportedPaths: [],
    // A video import starts its own analysis; any other ends the one an earlier import left running.
    analysing: false,
    ...kindSettings(batch.kind, input),
    done: false,
    errorMessage: null,
    drawerOpen: false,
    showLog: false,
  });
  appendLog(
    ctx,
    batch.paths.length > 1
      ? `Importados ${batch.paths.length} archivos (${batch.kind})`
      : `Importado (${batch.kind}): ${fileName(input)}`,
  );

  const scope = importScope(ctx, generation);
  if (batch.kind === "image") void probeImage(scope, input);
  else if (batch.kind === "pdf") void probePdf(scope, input);
  else if (batch.kind === "video") void analyseVideo(scope, input);
}

async function probeImage(scope: ImportScope, input: string): Promise<void> {
  try {
    const size = await scope.ctx.native.invoke<MediaDimensions>("probe_source_image_dimensions", { args: { inputPath: input } });
    if (!size) return;
    scope.set({ sourceImageSize: size });
    scope.log(`Resolución de origen: ${size.width}×${size.height}`);
  } catch {
    // The "Original" preset then shows no detected size.
  }
}

async function probePdf(scope: ImportScope, input: string): Promise<void> {
  try {
    const probe = await scope.ctx.native.invoke<PdfDocumentProbe>("probe_pdf_document", { args: { inputPath: input } });
    if (!probe) return;
    scope.set({ pdfProbe: probe });
    scope.log(`PDF: ${probe.pagesCount} páginas · ${probe.width}×${probe.height} · ${probe.aspectRatio} · ${probe.orientation}`);
  } catch {
    // The badge then reads only "PDF".
  }
}

// The default output of a video: MOV for a .mov source, MP4 for any other.
const defaultVideoOutput = (input: string) =>
  defaultVideoOutputPath(input, extensionOf(input) === "mov" ? "mov" : "mp4");

async function probeVideoSource(scope: ImportScope, tools: MediaTools, input: string): Promise<void> {
  const args = { args: { ffprobePath: tools.ffprobe, inputPath: input } };
  try {
    const size = await scope.ctx.native.invoke<MediaDimensions>("probe_source_video_resolution", args);
    if (size) {
      scope.set({ sourceResolution: size });
      scope.log(`Resolución de origen: ${size.width}×${size.height}`);
    }
  } catch {
    scope.set({ sourceResolution: null });
  }
  try {
    const mbps = await scope.ctx.native.invoke<number>("probe_source_video_bitrate", args);
    if (typeof mbps === "number") {
      scope.set({ sourceBitrateMbps: mbps });
      scope.log(`Bitrate de origen: ${mbps} Mbps`);
    }
  } catch {
    scope.set({ sourceBitrateMbps: null });
  }
}

// The droplet status as the import reads it: a failed call counts as not ready.
async function dropletStatus(scope: ImportScope): Promise<{ tintoraStatus: TintoraExportStatus | null; dropletReady: boolean }> {
  try {
    const status = await fetchTintoraStatus(scope.ctx.native);
    return { tintoraStatus: status ?? null, dropletReady: status?.exportReady ?? false };
  } catch {
    return { tintoraStatus: null, dropletReady: false };
  }
}

async function analyseVideo(scope: ImportScope, input: string): Promise<void> {
  let analysis: ColourAnalysis;
  let tools: MediaTools | null;
  try {
    tools = await discoverMediaTools(scope.ctx.native);
    analysis = tools ? await ColourProfileDetection(scope.ctx.native, tools.ffprobe, input) : defaultColourAnalysis;
  } catch {
    await analysisFailed(scope, input);
    return;
  }
  if (!scope.current()) return;
  const needsLut = needsLutConversion(analysis);
  scope.set({ colourAnalysis: analysis, needsLut });
  if (tools) await probeVideoSource(scope, tools, input);
  if (!needsLut) scope.set({ bitratePreset: "original" });
  scope.set({ outputPath: defaultVideoOutput(input) });
  scope.log(`Análisis: ${analysis.label}`);
  scope.log(needsLut ? "Conversión: S-Log3 → Rec.709" : "Conversión: vídeo (sin LUT)");
  const droplet = await dropletStatus(scope);
  scope.set({
    ...droplet,
    ...(needsLut ? { exportEngine: droplet.dropletReady ? "tintora" : "ffmpeg" } : {}),
    videoStep: needsLut ? "engine" : "export",
    analysing: false,
  });
}

async function analysisFailed(scope: ImportScope, input: string): Promise<void> {
  if (!scope.current()) return;
  scope.set({
    colourAnalysis: defaultColourAnalysis,
    needsLut: true,
    sourceResolution: null,
    resolutionPreset: "original",
  });
  scope.set({ outputPath: defaultVideoOutput(input) });
  scope.log(`Análisis: ${defaultColourAnalysis.label}`);
  const droplet = await dropletStatus(scope);
  scope.set({
    ...droplet,
    exportEngine: droplet.dropletReady ? "tintora" : "ffmpeg",
    videoStep: "engine",
    analysing: false,
  });
}

export async function openImportDialog(ctx: Ctx): Promise<void> {
  if (ctx.store.get().busy || !ctx.native.inside()) return;
  const answer = await ctx.native.openDialog({
    title: "Importar vídeo, audio, imagen o PDF",
    multiple: true,
    directory: false,
    filters: [{ name: "Vídeo, audio, imagen y PDF", extensions: importDialogExtensions }],
  });
  if (answer === null || answer === undefined) return;
  importFiles(ctx, Array.isArray(answer) ? answer : [answer]);
}
