// The controls of a block that take the keyboard focus, in the order Tab visits them.

const focusableSelector = [
  "button:not(:disabled)",
  "input:not(:disabled)",
  "select:not(:disabled)",
  "textarea:not(:disabled)",
  "a[href]",
  '[tabindex]:not([tabindex="-1"])',
].join(", ");

export const focusables = (block: HTMLElement): HTMLElement[] => [...block.querySelectorAll<HTMLElement>(focusableSelector)];

// The block itself when it is such a control, else its first one.
export const firstFocusable = (block: HTMLElement): HTMLElement | undefined =>
  block.matches(focusableSelector) ? block : focusables(block)[0];

// Nothing has the focus: the control that had it went away and the focus fell to the page.
export const focusLost = (): boolean => document.activeElement === null || document.activeElement === document.body;
