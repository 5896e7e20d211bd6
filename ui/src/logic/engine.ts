// The export engine for log footage: the droplet (Apple Compressor) when it is ready and wanted,
// VideoToolbox through ffmpeg otherwise.

import type { Native } from "../native";
import { PACKAGING_COMMAND } from "./constants";
import type { Ctx } from "./context";
import type { TintoraExportStatus } from "./records";
import { readSetting, settingsKeys, writeSettings } from "./settings";
import type { ExportEngine } from "./state";

export const engineOptions: ReadonlyArray<{ id: ExportEngine; label: string; hint: string }> = [
  {
    id: "tintora",
    label: "Droplet (TINTORA)",
    hint: "Misma calidad que el droplet: LUT S-Log3, HEVC 422 10-bit a 50 Mbps",
  },
  { id: "ffmpeg", label: "VideoToolbox", hint: "FFmpeg + Apple VideoToolbox; presets personalizables" },
];

export const fetchTintoraStatus = (native: Native): Promise<TintoraExportStatus | null> =>
  native.invoke<TintoraExportStatus | null>("get_tintora_export_status");

export function engineUnavailableReason(status: TintoraExportStatus | null): string | null {
  if (!status || status.exportReady) return null;
  if (!status.compressorReady) return "Requiere Apple Compressor instalado";
  if (!status.presetReady) return `Preset TINTORA no encontrado — compila con ${PACKAGING_COMMAND}`;
  return "Motor TINTORA no disponible";
}

export async function loadEnginePreference(native: Native, ready: boolean): Promise<ExportEngine> {
  if (!ready) return "ffmpeg";
  return (await readSetting(native, settingsKeys.slogExportEngine)) === "ffmpeg" ? "ffmpeg" : "tintora";
}

export const storeEnginePreference = (native: Native, engine: ExportEngine): Promise<void> =>
  writeSettings(native, { [settingsKeys.slogExportEngine]: engine });

export const engineLabel = (id: string): string => engineOptions.find((e) => e.id === id)?.label ?? id;

export async function refreshEngineStatus(ctx: Ctx): Promise<void> {
  if (!ctx.native.inside()) return;
  try {
    const status = await fetchTintoraStatus(ctx.native);
    const ready = status?.exportReady ?? false;
    const exportEngine = await loadEnginePreference(ctx.native, ready);
    ctx.store.set({ tintoraStatus: status ?? null, dropletReady: ready, exportEngine });
  } catch {
    ctx.store.set({ tintoraStatus: null, dropletReady: false, exportEngine: "ffmpeg" });
  }
}

export function selectEngine(ctx: Ctx, engine: ExportEngine): void {
  if (engine === "tintora" && !ctx.store.get().dropletReady) return;
  ctx.store.set({ exportEngine: engine, videoStep: "export" });
  storeEnginePreference(ctx.native, engine).catch(() => {});
}
