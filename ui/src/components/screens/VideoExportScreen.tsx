// The export screen of a video: the verdict, the engine note and, for log footage, the
// stabilization block; the preset blocks and the action button follow them.

import { engineLabel } from "../../logic/engine";
import { useAppState } from "../useAppState";
import { Badge } from "./Badge";
import { StabilizationBlock } from "./StabilizationBlock";

export function videoBadgeText(kind: string, needsLut: boolean, exportEngine: string): string {
  if (!needsLut) return "Conversión de vídeo (Rec.709)";
  const engine = engineLabel(exportEngine);
  return kind === "unknown" ? `Sin perfil de color → S-Log3 · ${engine}` : `S-Log3 → Rec.709 · ${engine}`;
}

export function VideoExportScreen() {
  const s = useAppState();
  const analysis = s.colourAnalysis;
  return (
    <section className="export-screen" data-screen="video-export">
      {!s.analysing && analysis && (
        <Badge text={videoBadgeText(analysis.kind, s.needsLut, s.exportEngine)} tooltip={analysis.label} />
      )}
      {s.needsLut && s.exportEngine === "tintora" && (
        <p className="slog-export-engine-hint">Preset TINTORA fijo: HEVC 422 10-bit, 50 Mbps, MOV, PCM 48 kHz.</p>
      )}
      {s.needsLut && <StabilizationBlock />}
    </section>
  );
}
