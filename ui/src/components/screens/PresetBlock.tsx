// The pieces every export screen is made of: a block of labelled selects over a preset table,
// and the one full-width action button.

import type { ReactNode } from "react";
import type { Choice } from "../../logic/presets";
import { runExport } from "../../logic/exportRun";
import { progressVisible } from "../../logic/state";
import { useAppState, useCtx } from "../useAppState";

export interface SelectProps {
  name: string; // accessible name
  options: readonly Choice[];
  value: string;
  disabled: boolean;
  onChange(id: string): void;
}

export function PresetSelect({ name, options, value, disabled, onChange }: SelectProps) {
  return (
    <select
      className="export-preset-select"
      aria-label={name}
      value={value}
      disabled={disabled}
      onChange={(e) => onChange(e.target.value)}
    >
      {options.map((option) => (
        <option key={option.id} value={option.id}>
          {option.label}
        </option>
      ))}
    </select>
  );
}

// One label over one select.
export function PresetBlock({ label, ...select }: SelectProps & { label: string }) {
  return (
    <div className="export-preset-wrap">
      <div className="export-preset-label-row">
        <span className="export-preset-label">{label}</span>
      </div>
      <PresetSelect {...select} />
    </div>
  );
}

// Two labels side by side over two selects.
export function SplitPresetBlock({ left, right }: { left: SelectProps & { label: string }; right: SelectProps & { label: string } }) {
  const { label: leftLabel, ...leftSelect } = left;
  const { label: rightLabel, ...rightSelect } = right;
  return (
    <div className="export-preset-wrap">
      <div className="export-preset-label-row export-preset-label-row--split">
        <span className="export-preset-label">{leftLabel}</span>
        <span className="export-preset-label">{rightLabel}</span>
      </div>
      <div className="export-preset-row">
        <PresetSelect {...leftSelect} />
        <PresetSelect {...rightSelect} />
      </div>
    </div>
  );
}

// Not rendered while the progress block shows.
export function ActionButton({ disabled, children }: { disabled: boolean; children: ReactNode }) {
  const ctx = useCtx();
  const s = useAppState();
  if (progressVisible(s)) return null;
  return (
    <button type="button" className="btn btn-primary btn-block" disabled={disabled} onClick={() => void runExport(ctx)}>
      {children}
    </button>
  );
}
