// The audio screen's two blocks, also offered under the "Audio" tab of a standard video.

import { selectAudioFormat, setChoice } from "../../logic/choices";
import { audioBitratePresets, audioFormats } from "../../logic/presets";
import { useAppState, useCtx } from "../useAppState";
import { PresetBlock } from "./PresetBlock";

export function AudioPresets({ disabled }: { disabled: boolean }) {
  const ctx = useCtx();
  const s = useAppState();
  return (
    <>
      <PresetBlock
        label="Formato de salida"
        name="Formato de audio"
        options={audioFormats}
        value={s.audioFormat}
        disabled={disabled}
        onChange={(id) => selectAudioFormat(ctx, id)}
      />
      {(s.audioFormat === "mp3" || s.audioFormat === "aac") && (
        <PresetBlock
          label="Calidad de audio"
          name="Bitrate de audio"
          options={audioBitratePresets}
          value={s.audioBitrate}
          disabled={disabled}
          onChange={(id) => setChoice(ctx, "audioBitrate", id)}
        />
      )}
    </>
  );
}
