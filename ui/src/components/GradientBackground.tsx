// The drifting violet gradient behind the page.

import { useEffect, useRef } from "react";
import { startDrift } from "../logic/drift";

export function GradientBackground() {
  const element = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const target = element.current;
    if (!target) return;
    const drift = startDrift((point) => {
      target.style.setProperty("--gx", `${point.x}%`);
      target.style.setProperty("--gy", `${point.y}%`);
      target.style.setProperty("--gs", String(point.s));
    });
    return () => {
      drift.kill();
    };
  }, []);
  return <div ref={element} className="gradient-bg" aria-hidden="true" />;
}
