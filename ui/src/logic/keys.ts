// Which key a keydown names, as the window reports it. The web view under X gives Shift+Tab
// (ISO_Left_Tab) the key "Unidentified" with the code "Tab" and the key code 9, and other
// engines leave `key` or `code` empty for some keys: so the key when it names one, else the
// physical key's code, else the legacy key code of the keys the page acts on.

export interface KeyReport {
  key: string;
  code: string;
  keyCode: number;
}

const legacyKeyCodes: Readonly<Record<number, string>> = { 9: "Tab", 27: "Escape" };

export function keyName({ key, code, keyCode }: KeyReport): string {
  if (key && key !== "Unidentified") return key;
  if (code && code !== "Unidentified") return code;
  return legacyKeyCodes[keyCode] ?? "Unidentified";
}
