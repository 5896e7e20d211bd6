// The audio screen: format and bitrate, then the conversion.
import { audioBadge } from "../../logic/badges";
import { isBatch } from "../../logic/state";
import { useAppState } from "../useAppState";
import { AudioPresets } from "./AudioPresets";
import { Badge } from "./Badge";
import { ActionButton } from "./PresetBlock";
import { ScreenSection } from "./ScreenSection";

export function AudioScreen() {
  const s = useAppState();
  return (
    <ScreenSection name="audio">
      <Badge text={audioBadge(s)} />
      <AudioPresets disabled={s.busy} />
      <ActionButton disabled={s.busy}>
        {isBatch(s) ? `Convertir ${s.batchPaths.length} archivos` : "Convertir audio"}
      </ActionButton>
    </ScreenSection>
  );
}
