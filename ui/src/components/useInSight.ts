// Scrolls a block that just appeared (or changed) into sight, for the small window where the
// home card is taller than the middle area.

import { useEffect, useRef } from "react";

export function useInSight<T extends HTMLElement>(key: unknown) {
  const element = useRef<T>(null);
  useEffect(() => {
    element.current?.scrollIntoView({ block: "nearest" }); // may answer a promise: not a clean-up
  }, [key]);
  return element;
}
