// The first-run setup panel: the components the native setup status reports and the way on.

import { refreshSetupStatus, continueSetup } from "../logic/setup";
import { useAppState, useCtx } from "./useAppState";

export function SetupPanelSlot() {
  const ctx = useCtx();
  const s = useAppState();
  const status = s.setupStatus;
  if (!status) return null;
  return (
    <div className="engine-picker" role="group" aria-label="Configuración inicial">
      <p className="engine-picker-title">Configuración inicial</p>
      <p className="slog-detection-badge">PRIMERA VEZ</p>
      <div className="setup-info-panel">
        <p className="setup-info-text">
          Solvane Tools incluye FFmpeg, WebP y el droplet TINTORA dentro de la app. No hace falta Homebrew en el Mac de destino.
        </p>
        <p className="voice-panel-hint">{status.installHint}</p>
      </div>
      <ul className="setup-component-list">
        {status.components.map((c) => (
          <li className="setup-component-row" key={c.id}>
            <span className={`setup-component-dot${c.ready ? " setup-component-dot--ok" : ""}`} aria-hidden="true" />
            <span className="setup-component-text">
              <span className="export-preset-label">{c.label}</span>
              <span className="voice-panel-hint" title={c.detail}>{c.ready ? "Listo" : c.detail}</span>
            </span>
          </li>
        ))}
      </ul>
      <button type="button" className="btn btn-block" disabled={s.installing} onClick={() => void refreshSetupStatus(ctx)}>
        Comprobar de nuevo
      </button>
      {status.coreReady && (
        <button type="button" className="btn btn-primary btn-block" onClick={() => void continueSetup(ctx)}>
          Empezar a usar la app
        </button>
      )}
    </div>
  );
}
