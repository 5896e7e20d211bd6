// The first-run setup panel: the components the native setup status reports, and the ways on.

import type { SystemSetupStatus } from "../logic/records";
import type { Progress } from "../logic/state";
import { ProgressBox } from "./ProgressBlock";

export interface SetupPanelProps {
  status: SystemSetupStatus;
  installing: boolean;
  installError: string | null;
  progress: Progress | null;
  onInstall(): void;
  onRecheck(): void;
  onContinue(): void;
}

export function SetupPanel({ status, installing, installError, progress, onInstall, onRecheck, onContinue }: SetupPanelProps) {
  return (
    <div className="engine-picker setup-panel" role="group" aria-label="Configuración inicial">
      <p className="engine-picker-title">Configuración inicial</p>
      <p className="slog-detection-badge">PRIMERA VEZ</p>
      <div className="setup-info-panel">
        <p className="setup-info-text">
          Solvane Tools incluye FFmpeg, WebP y el droplet TINTORA dentro de la app. No hace falta Homebrew en el Mac de destino.
        </p>
        <p className="voice-panel-hint setup-install-hint">{status.installHint}</p>
      </div>
      <ul className="setup-component-list">
        {status.components.map((c) => (
          <li className="setup-component-row" key={c.id}>
            <span className={`setup-component-dot${c.ready ? " setup-component-dot--ok" : ""}`} aria-hidden="true" />
            <span className="setup-component-text">
              <span className="export-preset-label">{c.label}</span>
              <span className="voice-panel-hint" title={c.detail}>
                {c.ready ? "Listo" : c.detail}
              </span>
            </span>
          </li>
        ))}
      </ul>
      {installing && progress && (
        <div className="setup-progress">
          <ProgressBox progress={progress} />
        </div>
      )}
      {installError !== null && <p className="setup-info-warn">{installError}</p>}
      {status.canAutoInstall && (
        <button type="button" className="btn btn-primary btn-block setup-install-btn" disabled={installing} onClick={onInstall}>
          {installing ? "Instalando…" : "Instalar FFmpeg"}
        </button>
      )}
      <button type="button" className="btn btn-block setup-recheck-btn" disabled={installing} onClick={onRecheck}>
        Comprobar de nuevo
      </button>
      {status.coreReady && (
        <button type="button" className="btn btn-primary btn-block setup-continue-btn" onClick={onContinue}>
          Empezar a usar la app
        </button>
      )}
    </div>
  );
}
