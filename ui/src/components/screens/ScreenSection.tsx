// The frame of every screen of the home card; a new screen takes the focus on its first control.

import type { ReactNode } from "react";
import { useFocusOnArrival } from "../useFocusOnArrival";

export function ScreenSection({ name, children }: { name: string; children: ReactNode }) {
  const section = useFocusOnArrival<HTMLElement>();
  return (
    <section ref={section} className="export-screen" data-screen={name}>
      {children}
    </section>
  );
}
