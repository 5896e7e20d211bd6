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

// A link that opens in the browser (a hint's web address): the page never moves the focus there
// by itself, or a key meant for the screen would open a browser by surprise.
const opensOutside = (element: HTMLElement): boolean =>
  element instanceof HTMLAnchorElement && (element.target === "_blank" || element.origin !== location.origin);

// The control of a block that takes the focus when the block arrives: the block itself when it
// is such a control, else its first control that does not open outside. None while a part of the
// block is still being filled in (aria-busy): the answers it waits for decide which of its
// controls can be used.
export function arrivalFocusable(block: HTMLElement): HTMLElement | undefined {
  if (block.matches('[aria-busy="true"]') || block.querySelector('[aria-busy="true"]')) return undefined;
  if (block.matches(focusableSelector) && !opensOutside(block)) return block;
  return focusables(block).find((element) => !opensOutside(element));
}

// Nothing has the focus: the control that had it went away and the focus fell to the page.
export const focusLost = (): boolean => document.activeElement === null || document.activeElement === document.body;
