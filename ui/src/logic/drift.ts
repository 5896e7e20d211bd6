// The background's slow drift: a point {x, y, s} moved through four states of 2.4 s each,
// linearly within each, the whole 9.6 s cycle eased sine in-out so that it is slowest where it
// closes on itself; it repeats without end.

import { gsap } from "gsap";

export interface DriftPoint {
  x: number; // centre, % of the width
  y: number; // centre, % of the height
  s: number; // size factor
}

export const driftStart: DriftPoint = { x: 50, y: 48, s: 1 };
export const driftStates: readonly DriftPoint[] = [
  { x: 62, y: 42, s: 1.12 },
  { x: 40, y: 58, s: 0.92 },
  { x: 56, y: 36, s: 1.18 },
  { x: 50, y: 48, s: 1 },
];
export const driftStepSeconds = 2.4;

// Starts the drift; `onFrame` receives the point on every animation frame.
export function startDrift(onFrame: (point: DriftPoint) => void): gsap.core.Tween {
  const point: DriftPoint = { ...driftStart };
  return gsap.to(point, {
    keyframes: driftStates.map((state) => ({ ...state, duration: driftStepSeconds, ease: "none" })),
    ease: "sine.inOut",
    repeat: -1,
    onUpdate: () => onFrame({ x: point.x, y: point.y, s: point.s }),
  });
}
