// The stabilization controls of log footage: the checkbox, the engine buttons, the strength and
// the hints that say what to install when an engine cannot run.

import { GYROFLOW_URL, PACKAGING_COMMAND } from "../../logic/constants";
import {
  engineReady,
  gyroflowReady,
  stabilizationStrength,
  stabilizationStrengths,
  stabilizerEngine,
  stabilizerEngines,
  stabilizerExists,
  stabilizersChecked,
  vidstabReady,
} from "../../logic/stabilization";
import type { StabilizerEngine } from "../../logic/state";
import { useAppState, useCtx } from "../useAppState";

const GyroflowLink = ({ children }: { children: string }) => (
  <a href={GYROFLOW_URL} target="_blank" rel="noreferrer">
    {children}
  </a>
);

export function StabilizationBlock() {
  const ctx = useCtx();
  const s = useAppState();
  const exists = stabilizerExists(s);
  const locked = s.busy || s.analysing;
  const ready = engineReady(s);
  const engine = stabilizerEngine(s.stabilizeEngine);
  const strength = stabilizationStrength(s.stabilizeStrength);
  return (
    // Busy until the engines' queries answer: only then is it known whether the box can be ticked.
    <div className="export-preset-wrap export-stabilize-wrap" aria-busy={!stabilizersChecked(s)}>
      <label className="export-stabilize-toggle">
        <input
          type="checkbox"
          checked={s.stabilizeEnabled}
          disabled={locked || !exists}
          onChange={(e) => ctx.store.set({ stabilizeEnabled: e.target.checked })}
        />
        Estabilizar vídeo
      </label>
      {!exists && (
        <p className="export-stabilize-hint">
          Instala <GyroflowLink>Gyroflow</GyroflowLink> (recomendado) o empaqueta FFmpeg con VidStab (
          <code>brew install ffmpeg-full</code> + <code>{PACKAGING_COMMAND}</code>).
        </p>
      )}
      {s.stabilizeEnabled && exists && (
        <div className="export-stabilize-engine-row">
          {stabilizerEngines.map((option) => {
            const optionReady = engineReady(s, option.id);
            return (
              <button
                type="button"
                key={option.id}
                className={`export-stabilize-engine-btn${option.id === s.stabilizeEngine ? " is-active" : ""}`}
                disabled={!optionReady || locked}
                title={optionReady ? option.hint : `${option.label} no disponible`}
                onClick={() => ctx.store.set({ stabilizeEngine: option.id as StabilizerEngine })}
              >
                {option.label}
              </button>
            );
          })}
        </div>
      )}
      {s.stabilizeEnabled && s.stabilizeEngine === "gyroflow" && s.gyroflowProbe && (
        <p className="export-stabilize-hint" title={s.gyroflowProbe.detail}>{s.gyroflowProbe.detail}</p>
      )}
      {s.stabilizeEnabled && s.stabilizeEngine === "gyroflow" && !gyroflowReady(s) && (
        <p className="export-stabilize-hint">
          Gyroflow no instalado. Descárgalo en <GyroflowLink>{GYROFLOW_URL}</GyroflowLink> y colócalo en /Applications.
        </p>
      )}
      {s.stabilizeEnabled && s.stabilizeEngine === "vidstab" && !vidstabReady(s) && (
        <p className="export-stabilize-hint">
          FFmpeg sin VidStab. Instala <code>brew install ffmpeg-full</code> y reempaqueta con <code>{PACKAGING_COMMAND}</code>.
        </p>
      )}
      {s.stabilizeEnabled && ready && (
        <>
          <p className="export-stabilize-hint" title={engine.hint}>{engine.hint}</p>
          <div className="export-preset-row export-stabilize-row">
            <select
              className="export-preset-select"
              aria-label="Intensidad de estabilización"
              value={s.stabilizeStrength}
              disabled={locked}
              onChange={(e) => ctx.store.set({ stabilizeStrength: e.target.value })}
            >
              {stabilizationStrengths.map((option) => (
                <option key={option.id} value={option.id}>{option.label}</option>
              ))}
            </select>
            <span className="export-stabilize-hint export-stabilize-hint-inline" title={strength.hint}>{strength.hint}</span>
          </div>
        </>
      )}
    </div>
  );
}
