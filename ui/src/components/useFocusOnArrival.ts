// A block that takes the place of the one the user worked in (a screen after an import or the
// engine choice, the finished view after a run) takes the focus on its first control: the control
// the user pressed went away with the old block, and the focus would fall to the page with
// nothing highlighted. While the block shows, a focused control of it that goes away (a hint and
// its link, replaced once an answer arrives) passes the focus on the same way. Focus the user put
// elsewhere in the meantime (the drawer opened during a long analysis) stays where it is.
// While the block has no control to take the focus yet (a part of it still waits for answers, or
// its only controls are links that open outside), the focus waits for one to appear.
// `atArrival` false: the block takes the focus only when a control of its own goes away (the
// home screen's button as the page starts, when nobody has pressed anything yet).

import { useEffect, useRef } from "react";
import { arrivalFocusable, focusLost } from "./focusables";

export function useFocusOnArrival<T extends HTMLElement>(atArrival = true) {
  const block = useRef<T>(null);
  useEffect(() => {
    const element = block.current;
    if (!element) return;
    // True once a control took the focus.
    const takeFocus = () => {
      const control = arrivalFocusable(element);
      control?.focus();
      return control !== undefined;
    };
    let waiting = atArrival && focusLost() && !takeFocus();
    let held = element.contains(document.activeElement) ? document.activeElement : null;
    const onFocusIn = (event: FocusEvent) => {
      held = event.target as Element;
    };
    const changed = new MutationObserver(() => {
      if (!focusLost()) {
        waiting = false;
        return;
      }
      if (waiting || (held && !held.isConnected)) waiting = !takeFocus();
    });
    element.addEventListener("focusin", onFocusIn);
    changed.observe(element, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled", "aria-busy"] });
    return () => {
      changed.disconnect();
      element.removeEventListener("focusin", onFocusIn);
    };
  }, []);
  return block;
}
