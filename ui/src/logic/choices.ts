// What the export screens' selects and tabs change, and the option texts that show what the
// source probes found.

import type { Ctx } from "./context";
import {
  defaultAudioOutputPath,
  defaultImageOutputPath,
  defaultVideoOutputPath,
  replaceOutputExtension,
} from "./naming";
import { imageResolutionPresets, labelOf, videoBitratePresetsShort, videoResolutionPresets, type Choice } from "./presets";
import { hasInput, type AppState, type MediaTab } from "./state";

// The choices that a select only sets.
export type PlainChoice =
  | "videoCodec"
  | "bitratePreset"
  | "resolutionPreset"
  | "audioBitrate"
  | "imageQuality"
  | "imageResolution"
  | "lookbookQuality";

export function setChoice(ctx: Ctx, field: PlainChoice, id: string): void {
  ctx.store.set({ [field]: id });
}

export function selectAudioFormat(ctx: Ctx, format: string): void {
  const s = ctx.store.get();
  ctx.store.set({
    audioFormat: format,
    ...(hasInput(s) ? { outputPath: defaultAudioOutputPath(s.inputPath!, format) } : {}),
  });
}

export function selectImageFormat(ctx: Ctx, format: string): void {
  const s = ctx.store.get();
  ctx.store.set({
    imageFormat: format,
    ...(hasInput(s) ? { outputPath: defaultImageOutputPath(s.inputPath!, format) } : {}),
  });
}

// A video's proposed output keeps its name and takes the new container's extension; other
// actions keep theirs.
export function selectContainer(ctx: Ctx, container: string): void {
  const s = ctx.store.get();
  const patch: Partial<AppState> = { containerFormat: container };
  if (hasInput(s) && s.action === "video") {
    patch.outputPath =
      s.outputPath !== null
        ? replaceOutputExtension(s.outputPath, container)
        : defaultVideoOutputPath(s.inputPath!, container);
  }
  ctx.store.set(patch);
}

export function selectMediaTab(ctx: Ctx, tab: MediaTab): void {
  const s = ctx.store.get();
  const patch: Partial<AppState> = { mediaTab: tab };
  if (hasInput(s)) {
    patch.outputPath =
      tab === "audio"
        ? defaultAudioOutputPath(s.inputPath!, s.audioFormat)
        : defaultVideoOutputPath(s.inputPath!, s.containerFormat);
  }
  ctx.store.set(patch);
}

// ---- option texts ----

const withOriginal = (rows: readonly Choice[], original: string | null): Choice[] =>
  rows.map((row) => (row.id === "original" && original !== null ? { ...row, label: `Original (${original})` } : row));

const size = (d: { width: number; height: number } | null): string | null => (d ? `${d.width}×${d.height}` : null);

export const shortBitrateOptions = (s: AppState): Choice[] =>
  withOriginal(videoBitratePresetsShort, s.sourceBitrateMbps !== null ? `${s.sourceBitrateMbps} Mbps` : null);

export const videoResolutionOptions = (s: AppState): Choice[] =>
  withOriginal(videoResolutionPresets, size(s.sourceResolution));

export const imageResolutionOptions = (s: AppState): Choice[] =>
  withOriginal(imageResolutionPresets, size(s.sourceImageSize));

// The option text of the image resolution choice, as the screen shows it.
export const imageResolutionText = (s: AppState): string => labelOf(imageResolutionOptions(s), s.imageResolution);
