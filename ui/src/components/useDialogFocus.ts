// What keyboard users expect of a modal dialog: focus moves into it when it opens and stays inside
// while it is open (Tab from the last control goes to the first, Shift+Tab from the first to the
// last), Escape closes it, and focus goes back to the control that opens it when it closes. Keys
// are read as the window reports them (keyName): under X it names Shift+Tab by its code only.

import { useEffect, useRef, type RefObject } from "react";
import { keyName } from "../logic/keys";
import { focusables } from "./focusables";

export function useDialogFocus(
  dialog: RefObject<HTMLElement | null>,
  close: () => void,
  returnTo: RefObject<HTMLElement | null>,
): void {
  // The latest `close` without running the effect again: that would move the focus back to the
  // first control at every render.
  const closeNow = useRef(close);
  closeNow.current = close;
  useEffect(() => {
    const panel = dialog.current;
    if (!panel) return;
    focusables(panel)[0]?.focus();
    const onKey = (event: KeyboardEvent) => {
      const key = keyName(event);
      if (key === "Escape") {
        event.preventDefault();
        closeNow.current();
        return;
      }
      if (key !== "Tab") return;
      // Computed at each press: controls come and go while the dialog is open (the log box).
      const items = focusables(panel);
      const active = document.activeElement;
      const outside = !(active instanceof HTMLElement) || !items.includes(active);
      const edge = event.shiftKey ? items[0] : items.at(-1);
      if (outside || active === edge) {
        event.preventDefault();
        (event.shiftKey ? items.at(-1) : items[0])?.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      returnTo.current?.focus();
    };
  }, [dialog, returnTo]);
}
