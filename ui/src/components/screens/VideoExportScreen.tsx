// The export screen of a video: the verdict, the engine note, for log footage the stabilization
// block, for standard video the "Vídeo" / "Audio" tabs, the preset blocks and the action.

import { selectContainer, selectMediaTab, setChoice, shortBitrateOptions, videoResolutionOptions } from "../../logic/choices";
import { engineLabel } from "../../logic/engine";
import { videoBitratePresets, videoCodecOptions, videoContainers, type Choice } from "../../logic/presets";
import { isBatch, standardVideo, type AppState, type MediaTab } from "../../logic/state";
import { useAppState, useCtx } from "../useAppState";
import { AudioPresets } from "./AudioPresets";
import { Badge } from "./Badge";
import { ActionButton, SplitPresetBlock } from "./PresetBlock";
import { StabilizationBlock } from "./StabilizationBlock";
import { ScreenSection } from "./ScreenSection";

export function videoBadgeText(kind: string, needsLut: boolean, exportEngine: string): string {
  if (!needsLut) return "Conversión de vídeo (Rec.709)";
  const engine = engineLabel(exportEngine);
  return kind === "unknown" ? `Sin perfil de color → S-Log3 · ${engine}` : `S-Log3 → Rec.709 · ${engine}`;
}

export function videoActionText(s: AppState): string {
  const n = s.batchPaths.length;
  if (standardVideo(s) && s.mediaTab === "audio") return isBatch(s) ? `Extraer audio (${n})` : "Extraer audio";
  if (isBatch(s)) return `Convertir ${n} archivos`;
  if (!s.needsLut) return "Convertir vídeo";
  return s.exportEngine === "tintora" ? "Convertir con TINTORA" : "Convertir a Rec.709";
}

function VideoPresets({ bitrateOptions, disabled }: { bitrateOptions: readonly Choice[]; disabled: boolean }) {
  const ctx = useCtx();
  const s = useAppState();
  return (
    <>
      <SplitPresetBlock
        left={{
          label: "Contenedor",
          name: "Formato de contenedor",
          options: videoContainers,
          value: s.containerFormat,
          disabled,
          onChange: (id) => selectContainer(ctx, id),
        }}
        right={{
          label: "Codec",
          name: "Codec de vídeo",
          options: videoCodecOptions,
          value: s.videoCodec,
          disabled,
          onChange: (id) => setChoice(ctx, "videoCodec", id),
        }}
      />
      <SplitPresetBlock
        left={{
          label: "Bitrate de exportación",
          name: "Bitrate de exportación",
          options: bitrateOptions,
          value: s.bitratePreset,
          disabled,
          onChange: (id) => setChoice(ctx, "bitratePreset", id),
        }}
        right={{
          label: "Resolución",
          name: "Resolución de exportación",
          options: videoResolutionOptions(s),
          value: s.resolutionPreset,
          disabled,
          onChange: (id) => setChoice(ctx, "resolutionPreset", id),
        }}
      />
    </>
  );
}

const mediaTabs: ReadonlyArray<{ id: MediaTab; label: string }> = [
  { id: "video", label: "Vídeo" },
  { id: "audio", label: "Audio" },
];

function MediaTabs({ disabled }: { disabled: boolean }) {
  const ctx = useCtx();
  const s = useAppState();
  return (
    <div className="mode-tabs export-media-mode-tabs" role="group" aria-label="Tipo de exportación">
      {mediaTabs.map((tab) => (
        <button
          type="button"
          key={tab.id}
          className={`mode-tab${s.mediaTab === tab.id ? " mode-tab--active" : ""}`}
          disabled={disabled}
          onClick={() => selectMediaTab(ctx, tab.id)}
        >
          {tab.label}
        </button>
      ))}
    </div>
  );
}

export function VideoExportScreen() {
  const s = useAppState();
  const analysis = s.colourAnalysis;
  const locked = s.busy || s.analysing;
  const waitingForDroplet = s.needsLut && s.exportEngine === "tintora" && !s.dropletReady;
  return (
    <ScreenSection name="video-export">
      {!s.analysing && analysis && (
        <Badge text={videoBadgeText(analysis.kind, s.needsLut, s.exportEngine)} tooltip={analysis.label} />
      )}
      {s.needsLut && s.exportEngine === "tintora" && (
        <p className="slog-export-engine-hint">Preset TINTORA fijo: HEVC 422 10-bit, 50 Mbps, MOV, PCM 48 kHz.</p>
      )}
      {s.needsLut && <StabilizationBlock />}
      {standardVideo(s) && (
        <>
          <MediaTabs disabled={locked} />
          {s.mediaTab === "video" ? (
            <VideoPresets bitrateOptions={shortBitrateOptions(s)} disabled={locked} />
          ) : (
            <AudioPresets disabled={locked} />
          )}
        </>
      )}
      {s.needsLut && analysis?.kind === "slog3" && s.exportEngine === "ffmpeg" && (
        <VideoPresets bitrateOptions={videoBitratePresets} disabled={locked} />
      )}
      <ActionButton disabled={locked || waitingForDroplet}>{videoActionText(s)}</ActionButton>
    </ScreenSection>
  );
}
