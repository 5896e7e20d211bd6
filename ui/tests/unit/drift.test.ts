import { describe, expect, it } from "vitest";
import { startDrift, type DriftPoint } from "../../src/logic/drift";

describe("the background's drift", () => {
  it("passes its four states on a sine-eased 9.6 s cycle and closes on itself", () => {
    let point: DriftPoint | null = null;
    const drift = startDrift((p) => (point = { ...p }));
    drift.pause();
    expect(drift.duration()).toBeCloseTo(9.6, 6);
    const at = (fraction: number) => {
      drift.progress(fraction);
      return point!;
    };
    // Half way through the cycle in eased time is half way in real time: the second state.
    expect(at(0.5)).toEqual({ x: 40, y: 58, s: 0.92 });
    // A quarter of the cycle stands at (1 − cos(π/4)) / 2 of it, inside the first step, linearly.
    const eased = (1 - Math.cos(Math.PI / 4)) / 2;
    const withinFirst = (eased * 9.6) / 2.4;
    const quarter = at(0.25);
    expect(quarter.x).toBeCloseTo(50 + 12 * withinFirst, 3);
    expect(quarter.y).toBeCloseTo(48 - 6 * withinFirst, 3);
    expect(quarter.s).toBeCloseTo(1 + 0.12 * withinFirst, 4);
    expect(at(1)).toEqual({ x: 50, y: 48, s: 1 });
    expect(drift.repeat()).toBe(-1);
    drift.kill();
  });
});
