// Finding ffmpeg and ffprobe afresh before every use: the application's own copies first, then
// the pair the user picked, then the usual install locations; every candidate is tested by
// running it with "-version".

import type { Native } from "../native";
import { PACKAGING_COMMAND } from "./constants";
import type { Ctx } from "./context";
import type { BundledMediaTools, ExecMediaResult } from "./records";
import { readSetting, settingsKeys, writeSettings } from "./settings";

export interface MediaTools {
  ffmpeg: string;
  ffprobe: string;
  bundled?: boolean;
}

export const ffmpegCandidates = [
  "ffmpeg",
  "/opt/homebrew/opt/ffmpeg-full/bin/ffmpeg",
  "/usr/local/opt/ffmpeg-full/bin/ffmpeg",
  "/opt/homebrew/bin/ffmpeg",
  "/usr/local/bin/ffmpeg",
  "/usr/bin/ffmpeg",
];

export const ffprobeCandidates = ["ffprobe", "/opt/homebrew/bin/ffprobe", "/usr/local/bin/ffprobe", "/usr/bin/ffprobe"];

export const toolWarningText = `No se encontró FFmpeg embebido. Compila con ${PACKAGING_COMMAND} o elígelo en el menú.`;

// Usable when "-version" exits with 0; a refused or failed run is not usable.
export async function isUsableTool(native: Native, program: string): Promise<boolean> {
  try {
    const result = await native.invoke<ExecMediaResult | null>("exec_media_cli", { program, args: ["-version"] });
    return result?.code === 0;
  } catch {
    return false;
  }
}

async function firstUsableFfprobeCandidate(native: Native): Promise<string> {
  for (const candidate of ffprobeCandidates) {
    if (await isUsableTool(native, candidate)) return candidate;
  }
  return "ffprobe";
}

// Path operations that fail make the whole search fail (the caller treats it as no tools).
export async function deriveFfprobePath(native: Native, ffmpegPath: string): Promise<string> {
  const name = await native.pathBasename(ffmpegPath);
  if (name === "ffmpeg" || name === "ffmpeg.exe") return firstUsableFfprobeCandidate(native);
  const sibling = await native.pathJoin(
    await native.pathDirname(ffmpegPath),
    name.toLowerCase().endsWith(".exe") ? "ffprobe.exe" : "ffprobe",
  );
  if (await isUsableTool(native, sibling)) return sibling;
  return firstUsableFfprobeCandidate(native);
}

export async function findBundledTools(native: Native): Promise<MediaTools | null> {
  try {
    const found = await native.invoke<BundledMediaTools | null>("resolve_bundled_media_tools");
    if (!found || !(await isUsableTool(native, found.ffmpeg))) return null;
    const ffprobe = (await isUsableTool(native, found.ffprobe))
      ? found.ffprobe
      : await deriveFfprobePath(native, found.ffmpeg);
    if (!(await isUsableTool(native, ffprobe))) return null;
    return { ffmpeg: found.ffmpeg, ffprobe, bundled: true };
  } catch {
    return null;
  }
}

export async function loadStoredToolPaths(native: Native): Promise<{ ffmpeg: string | null; ffprobe: string | null }> {
  const text = (value: unknown) => (typeof value === "string" && value !== "" ? value : null);
  return {
    ffmpeg: text(await readSetting(native, settingsKeys.ffmpegPath)),
    ffprobe: text(await readSetting(native, settingsKeys.ffprobePath)),
  };
}

export const storeToolPaths = (native: Native, ffmpeg: string, ffprobe: string): Promise<void> =>
  writeSettings(native, { [settingsKeys.ffmpegPath]: ffmpeg, [settingsKeys.ffprobePath]: ffprobe });

// The ffprobe for an ffmpeg: the preferred one when usable, else derived; none when that fails too.
async function pairWith(native: Native, ffmpeg: string, preferredFfprobe: string | null): Promise<MediaTools | null> {
  const ffprobe =
    preferredFfprobe !== null && (await isUsableTool(native, preferredFfprobe))
      ? preferredFfprobe
      : await deriveFfprobePath(native, ffmpeg);
  return (await isUsableTool(native, ffprobe)) ? { ffmpeg, ffprobe } : null;
}

// Nothing is cached: every call searches again. Outside the window there are no tools.
// Rejects only when the settings store or the path operations fail.
export async function discoverMediaTools(native: Native): Promise<MediaTools | null> {
  if (!native.inside()) return null;
  const bundled = await findBundledTools(native);
  if (bundled) return bundled;

  const stored = await loadStoredToolPaths(native);
  if (stored.ffmpeg !== null && (await isUsableTool(native, stored.ffmpeg))) {
    const pair = await pairWith(native, stored.ffmpeg, stored.ffprobe);
    if (pair) return pair;
  }

  for (const candidate of ffmpegCandidates) {
    if (!(await isUsableTool(native, candidate))) continue;
    const pair = await pairWith(native, candidate, null);
    if (pair) return pair;
  }
  return null;
}

export async function pickFfmpegManually(native: Native): Promise<MediaTools | null> {
  if (!native.inside()) return null;
  const picked = await native.openDialog({ title: "Seleccionar ejecutable ffmpeg", multiple: false, directory: false });
  if (typeof picked !== "string" || !(await isUsableTool(native, picked))) return null;
  const ffprobe = await deriveFfprobePath(native, picked);
  if (!(await isUsableTool(native, ffprobe))) return null;
  await storeToolPaths(native, picked, ffprobe);
  return { ffmpeg: picked, ffprobe };
}

// Run at start and whenever the setup panel shows or hides: tools found clear the warning;
// none found set it, but only while the panel is hidden.
export async function refreshToolWarning(ctx: Ctx): Promise<void> {
  let tools: MediaTools | null = null;
  try {
    tools = await discoverMediaTools(ctx.native);
  } catch {
    tools = null;
  }
  if (tools) ctx.store.set({ toolWarning: null });
  else if (!ctx.store.get().setupPanelVisible) ctx.store.set({ toolWarning: toolWarningText });
}
