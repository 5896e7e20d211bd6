// The stabilization choice offered for log footage: two engines, three strengths, the queries that
// tell which engine can run, and the switch to the engine that can.

import type { Ctx } from "./context";
import { discoverMediaTools } from "./mediaTools";
import type { GyroflowInputProbe, GyroflowStatus } from "./records";
import { videoExportScreen, type AppState, type StabilizerEngine } from "./state";

export const stabilizerEngines: ReadonlyArray<{ id: StabilizerEngine; label: string; hint: string }> = [
  { id: "gyroflow", label: "Gyroflow", hint: "Giroscopio (Sony, GoPro, DJI…). Calidad tipo gimbal." },
  { id: "vidstab", label: "VidStab", hint: "Análisis de píxeles (FFmpeg). Sin metadatos de giroscopio." },
];

export interface StabilizationStrength {
  id: string;
  label: string;
  vidstab: { smoothing: number; shakiness: number; zoom: number };
  gyroflowSmoothness: number;
  hint: string;
}

export const stabilizationStrengths: readonly StabilizationStrength[] = [
  { id: "light", label: "Suave", vidstab: { smoothing: 40, shakiness: 7, zoom: 4 }, gyroflowSmoothness: 0.45, hint: "Estabilización ligera; poco recorte" },
  { id: "medium", label: "Normal", vidstab: { smoothing: 75, shakiness: 9, zoom: 8 }, gyroflowSmoothness: 0.65, hint: "Equilibrio entre estabilidad y encuadre" },
  { id: "strong", label: "Fuerte", vidstab: { smoothing: 120, shakiness: 10, zoom: 14 }, gyroflowSmoothness: 0.9, hint: "Máxima estabilidad; más recorte de imagen" },
];

export const stabilizerEngine = (id: string) => stabilizerEngines.find((e) => e.id === id) ?? stabilizerEngines[0];
export const stabilizationStrength = (id: string) =>
  stabilizationStrengths.find((s) => s.id === id) ?? stabilizationStrengths[1];

export const gyroflowUncheckedStatus: GyroflowStatus = {
  installed: false,
  binaryPath: null,
  version: null,
  detail: "No se pudo comprobar Gyroflow.",
};

// ---- derived values ----

export const vidstabReady = (s: AppState): boolean => s.vidstabSupported === true;
export const gyroflowReady = (s: AppState): boolean => s.gyroflowStatus?.installed === true;
export const stabilizerExists = (s: AppState): boolean => vidstabReady(s) || gyroflowReady(s);
// Both engines' queries have answered (they start when the video export screen shows).
export const stabilizersChecked = (s: AppState): boolean => s.vidstabSupported !== null && s.gyroflowStatus !== null;
export const engineReady = (s: AppState, engine: string = s.stabilizeEngine): boolean =>
  engine === "gyroflow" ? gyroflowReady(s) : engine === "vidstab" ? vidstabReady(s) : false;
export const stabilizeActive = (s: AppState): boolean => s.stabilizeEnabled && engineReady(s);

// What the export commands receive for the stabilization choice. Only log footage offers the
// choice; a standard video, whose screen shows no stabilization, is never stabilized, whatever an
// earlier log clip left ticked.
export function stabilizationArgs(s: AppState, offered: boolean) {
  const strength = stabilizationStrength(s.stabilizeStrength);
  return {
    stabilizeEnabled: offered && stabilizeActive(s),
    stabilizeEngine: s.stabilizeEngine,
    stabilizeSmoothing: strength.vidstab.smoothing,
    stabilizeShakiness: strength.vidstab.shakiness,
    stabilizeZoom: strength.vidstab.zoom,
    gyroflowSmoothness: strength.gyroflowSmoothness,
  };
}

// Moves off an engine that cannot run when the other one can; nothing when neither or both can.
export function switchedEngine(s: AppState): StabilizerEngine {
  const gyroflow = gyroflowReady(s);
  const vidstab = vidstabReady(s);
  if (s.stabilizeEngine === "gyroflow" && !gyroflow && vidstab) return "vidstab";
  if (s.stabilizeEngine === "vidstab" && !vidstab && gyroflow) return "gyroflow";
  return s.stabilizeEngine;
}

export function applyAutomaticSwitch(ctx: Ctx): void {
  const s = ctx.store.get();
  const engine = switchedEngine(s);
  if (engine !== s.stabilizeEngine) ctx.store.set({ stabilizeEngine: engine });
}

// ---- availability queries, while the video export screen shows ----

async function queryGyroflowStatus(ctx: Ctx, stillWanted: () => boolean): Promise<void> {
  let status: GyroflowStatus;
  try {
    status = (await ctx.native.invoke<GyroflowStatus>("get_gyroflow_status")) ?? gyroflowUncheckedStatus;
  } catch {
    status = gyroflowUncheckedStatus;
  }
  if (stillWanted()) ctx.store.set({ gyroflowStatus: status });
}

async function queryVidstab(ctx: Ctx, stillWanted: () => boolean): Promise<void> {
  let supported = false;
  try {
    const tools = await discoverMediaTools(ctx.native);
    if (tools) supported = (await ctx.native.invoke<boolean>("ffmpeg_supports_vidstab", { ffmpegPath: tools.ffmpeg })) === true;
  } catch {
    supported = false;
  }
  if (stillWanted()) ctx.store.set({ vidstabSupported: supported });
}

async function queryGyroProbe(ctx: Ctx, inputPath: string, stillWanted: () => boolean): Promise<void> {
  let probe: GyroflowInputProbe | null = null;
  try {
    const tools = await discoverMediaTools(ctx.native);
    if (tools) {
      probe = await ctx.native.invoke<GyroflowInputProbe>("probe_gyroflow_input", {
        args: { ffprobePath: tools.ffprobe, inputPath },
      });
    }
  } catch {
    probe = null;
  }
  if (!stillWanted()) return;
  ctx.store.set({ gyroflowProbe: probe ?? null });
  if (probe?.hasGyroHints && probe.confidence !== "low") ctx.store.set({ stabilizeEngine: "gyroflow" });
}

// Follows the video export screen: queries when it appears (and the gyro probe again for a new
// input), forgets the answers when it goes; answers that arrive after the screen or the input
// changed are dropped. Returns the unsubscribe function.
export function watchStabilizers(ctx: Ctx): () => void {
  let shown = false;
  let shownInput: string | null = null;
  let screenGeneration = 0;
  let probeGeneration = 0;

  const follow = () => {
    const s = ctx.store.get();
    const nowShown = ctx.native.inside() && videoExportScreen(s);
    if (nowShown !== shown) {
      shown = nowShown;
      const generation = ++screenGeneration;
      if (!nowShown) {
        probeGeneration++;
        shownInput = null;
        ctx.store.set({ vidstabSupported: null, gyroflowStatus: null, gyroflowProbe: null });
      } else {
        const stillWanted = () => screenGeneration === generation;
        void queryGyroflowStatus(ctx, stillWanted);
        void queryVidstab(ctx, stillWanted);
      }
    }
    if (shown && s.inputPath !== shownInput) {
      shownInput = s.inputPath;
      const generation = ++probeGeneration;
      if (s.inputPath === null) ctx.store.set({ gyroflowProbe: null });
      else void queryGyroProbe(ctx, s.inputPath, () => probeGeneration === generation);
    }
    applyAutomaticSwitch(ctx);
  };

  follow();
  return ctx.store.subscribe(follow);
}
