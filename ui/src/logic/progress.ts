// The "export-progress" events as the progress bar shows them, summed over a batch.

import type { ExportProgressPayload } from "./records";
import type { BatchProgress, Progress } from "./state";

export function batchedProgress(payload: ExportProgressPayload, batch: BatchProgress): Progress {
  const { fileIndex: i, fileTotal: n } = batch;
  if (n <= 1) return { pct: payload.pct, label: payload.label };
  return { pct: ((i + payload.pct / 100) / n) * 100, label: `${payload.label} · ${i + 1}/${n}` };
}

// The percentage as shown: the nearest whole number, halves up.
export const percentText = (pct: number): string => `${Math.floor(pct + 0.5)}%`;
