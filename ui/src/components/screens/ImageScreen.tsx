// The image screen: format, resolution and (but for PNG) quality, then the conversion.
import { imageBadge } from "../../logic/badges";
import { imageResolutionOptions, selectImageFormat, setChoice } from "../../logic/choices";
import { imageFormats, imageQualityPresets } from "../../logic/presets";
import { isBatch } from "../../logic/state";
import { useAppState, useCtx } from "../useAppState";
import { Badge } from "./Badge";
import { ActionButton, PresetBlock } from "./PresetBlock";
import { ScreenSection } from "./ScreenSection";

export function ImageScreen() {
  const ctx = useCtx();
  const s = useAppState();
  return (
    <ScreenSection name="image">
      <Badge text={imageBadge(s)} />
      <PresetBlock
        label="Formato de salida"
        name="Formato de imagen"
        options={imageFormats}
        value={s.imageFormat}
        disabled={s.busy}
        onChange={(id) => selectImageFormat(ctx, id)}
      />
      <PresetBlock
        label="Resolución"
        name="Resolución de imagen"
        options={imageResolutionOptions(s)}
        value={s.imageResolution}
        disabled={s.busy}
        onChange={(id) => setChoice(ctx, "imageResolution", id)}
      />
      {s.imageFormat !== "png" && (
        <PresetBlock
          label="Calidad"
          name="Calidad de imagen"
          options={imageQualityPresets}
          value={s.imageQuality}
          disabled={s.busy}
          onChange={(id) => setChoice(ctx, "imageQuality", id)}
        />
      )}
      <ActionButton disabled={s.busy}>
        {isBatch(s) ? `Convertir ${s.batchPaths.length} archivos` : "Convertir imagen"}
      </ActionButton>
    </ScreenSection>
  );
}
