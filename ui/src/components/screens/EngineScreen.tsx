// The choice of engine for log footage, before its export screen.

import { engineOptions, engineUnavailableReason, selectEngine } from "../../logic/engine";
import { useAppState, useCtx } from "../useAppState";
import { Badge } from "./Badge";
import { ScreenSection } from "./ScreenSection";

export function EngineScreen() {
  const ctx = useCtx();
  const s = useAppState();
  const analysis = s.colourAnalysis;
  return (
    <ScreenSection name="engine">
      {analysis && (
        <Badge
          text={analysis.kind === "unknown" ? "Sin perfil de color → S-Log3 · Rec.709" : "S-Log3 → Rec.709"}
          tooltip={analysis.label}
        />
      )}
      <div className="engine-picker" role="group" aria-label="Motor de conversión">
        <p className="engine-picker-title">Motor de conversión</p>
        {engineOptions.map((option) => {
          const unavailable = option.id === "tintora" && !s.dropletReady;
          const classes = [
            "engine-option",
            option.id === s.exportEngine ? "engine-option--selected" : "",
            unavailable ? "engine-option--disabled" : "",
          ].filter(Boolean).join(" ");
          return (
            <button
              type="button"
              key={option.id}
              className={classes}
              disabled={s.busy || unavailable}
              onClick={() => selectEngine(ctx, option.id)}
            >
              <span className="engine-option-label">{option.label}</span>
              <span className="engine-option-hint">{option.hint}</span>
              {unavailable && (
                <span className="engine-option-warn">
                  {engineUnavailableReason(s.tintoraStatus) ?? "Motor TINTORA no disponible"}
                </span>
              )}
            </button>
          );
        })}
        <p className="slog-export-engine-hint">TINTORA usa Compressor en segundo plano (sin ventana del droplet).</p>
      </div>
    </ScreenSection>
  );
}
