import { describe, expect, it } from "vitest";
import { keyName } from "../../src/logic/keys";

describe("keys as the window reports them", () => {
  it("takes the key, else the physical key's code, else the legacy key code", () => {
    const cases = [
      { report: { key: "Tab", code: "Tab", keyCode: 9 }, want: "Tab" },
      // Shift+Tab in the web view under X (ISO_Left_Tab).
      { report: { key: "Unidentified", code: "Tab", keyCode: 9 }, want: "Tab" },
      { report: { key: "", code: "", keyCode: 9 }, want: "Tab" },
      { report: { key: "Unidentified", code: "Unidentified", keyCode: 27 }, want: "Escape" },
      { report: { key: "Escape", code: "Escape", keyCode: 27 }, want: "Escape" },
      // The layout's key wins over the physical position (an AZERTY "a" sits where "q" is).
      { report: { key: "a", code: "KeyQ", keyCode: 65 }, want: "a" },
      { report: { key: "Unidentified", code: "", keyCode: 0 }, want: "Unidentified" },
    ];
    for (const c of cases) expect([c.report, keyName(c.report)]).toEqual([c.report, c.want]);
  });
});
