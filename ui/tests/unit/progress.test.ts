import { describe, expect, it } from "vitest";
import { batchedProgress, percentText } from "../../src/logic/progress";

describe("the progress of a batch", () => {
  const cases = [
    { what: "third of four, half way", batch: [2, 4], event: { pct: 50, label: "Listo" }, pct: 62.5, text: "63%", label: "Listo · 3/4" },
    { what: "last of three at 100", batch: [2, 3], event: { pct: 100, label: "Exportando" }, pct: 100, text: "100%", label: "Exportando · 3/3" },
    { what: "first of three at 0", batch: [0, 3], event: { pct: 0, label: "Iniciando" }, pct: 0, text: "0%", label: "Iniciando · 1/3" },
    { what: "a single file unchanged", batch: [0, 1], event: { pct: 37.4, label: "Codificando" }, pct: 37.4, text: "37%", label: "Codificando" },
  ];
  for (const c of cases) {
    it(c.what, () => {
      const progress = batchedProgress(c.event, { fileIndex: c.batch[0], fileTotal: c.batch[1] });
      expect(progress).toEqual({ pct: c.pct, label: c.label });
      expect(percentText(progress.pct)).toBe(c.text);
    });
  }

  it("rounds halves up", () => {
    expect([0.5, 1.5, 2.5, 49.49, 99.5].map(percentText)).toEqual(["1%", "2%", "3%", "49%", "100%"]);
  });
});
