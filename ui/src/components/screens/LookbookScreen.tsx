// The lookbook screen: the WebP quality, then the package.
import { pdfBadge } from "../../logic/badges";
import { setChoice } from "../../logic/choices";
import { lookbookQualityPresets } from "../../logic/presets";
import { isBatch } from "../../logic/state";
import { useAppState, useCtx } from "../useAppState";
import { Badge } from "./Badge";
import { ActionButton, PresetBlock } from "./PresetBlock";
import { ScreenSection } from "./ScreenSection";

export function LookbookScreen() {
  const ctx = useCtx();
  const s = useAppState();
  return (
    <ScreenSection name="lookbook">
      <Badge text={pdfBadge(s)} />
      <PresetBlock
        label="Calidad WebP"
        name="Calidad WebP"
        options={lookbookQualityPresets}
        value={s.lookbookQuality}
        disabled={s.busy}
        onChange={(id) => setChoice(ctx, "lookbookQuality", id)}
      />
      <ActionButton disabled={s.busy}>
        {isBatch(s) ? `Exportar ${s.batchPaths.length} Lookbook Packages` : "Exportar Lookbook Package"}
      </ActionButton>
    </ScreenSection>
  );
}
