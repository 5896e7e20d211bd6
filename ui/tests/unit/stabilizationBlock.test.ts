// The stabilization block's texts as they render, pieces joined: the install hints, the engine
// buttons and the strength row.

import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { StabilizationBlock } from "../../src/components/screens/StabilizationBlock";
import { CtxProvider } from "../../src/components/useAppState";
import type { AppState } from "../../src/logic/state";
import { fakeCtx } from "./fakeNative";

const missingGyroflow = { installed: false, binaryPath: null, version: null, detail: "Gyroflow no encontrado" };
const installHint =
  "Instala Gyroflow (recomendado) o empaqueta FFmpeg con VidStab (brew install ffmpeg-full + scripts/package-runtime.sh).";

function render(patch: Partial<AppState>): string {
  const ctx = fakeCtx();
  ctx.store.set({ inputPath: "/v/a.mov", batchPaths: ["/v/a.mov"], action: "video", videoStep: "export", ...patch });
  return renderToStaticMarkup(createElement(CtxProvider, { value: ctx }, createElement(StabilizationBlock)));
}

const text = (html: string) => html.replace(/<[^>]*>/g, "").replace(/&quot;/g, '"');
const hints = (html: string) =>
  [...html.matchAll(/<p class="export-stabilize-hint"[^>]*>(.*?)<\/p>/g)].map((m) => text(m[1]));

describe("the stabilization block", () => {
  it("keeps a ticked box disabled and says what to install when no stabilizer runs", () => {
    const cases = [
      { engine: "vidstab", hint: "FFmpeg sin VidStab. Instala brew install ffmpeg-full y reempaqueta con scripts/package-runtime.sh." },
      { engine: "gyroflow", hint: "Gyroflow no instalado. Descárgalo en https://gyroflow.xyz y colócalo en /Applications." },
    ] as const;
    for (const c of cases) {
      const html = render({ stabilizeEnabled: true, stabilizeEngine: c.engine, vidstabSupported: false, gyroflowStatus: missingGyroflow });
      expect(html, c.engine).toMatch(/<input type="checkbox" disabled="" checked=""\/>Estabilizar vídeo/);
      expect(html, c.engine).not.toContain("export-stabilize-engine-row");
      expect(hints(html), c.engine).toEqual([installHint, c.hint]);
      expect(html, c.engine).toContain('href="https://gyroflow.xyz" target="_blank"');
    }
  });

  it("offers the engine that runs, with its hint and the strength beside its own hint", () => {
    const html = render({ stabilizeEnabled: true, stabilizeEngine: "vidstab", vidstabSupported: true, gyroflowStatus: missingGyroflow });
    expect(html).toContain('class="export-stabilize-engine-btn" disabled="" title="Gyroflow no disponible">Gyroflow</button>');
    expect(html).toContain(
      'class="export-stabilize-engine-btn is-active" title="Análisis de píxeles (FFmpeg). Sin metadatos de giroscopio.">VidStab</button>',
    );
    expect(hints(html)).toEqual(["Análisis de píxeles (FFmpeg). Sin metadatos de giroscopio."]);
    const row = html.slice(html.indexOf('class="export-preset-row export-stabilize-row"'));
    expect(row).toContain('aria-label="Intensidad de estabilización"');
    expect([...row.matchAll(/<option[^>]*>([^<]*)<\/option>/g)].map((m) => m[1])).toEqual(["Suave", "Normal", "Fuerte"]);
    expect(row).toContain(
      'class="export-stabilize-hint export-stabilize-hint-inline" title="Equilibrio entre estabilidad y encuadre">Equilibrio entre estabilidad y encuadre</span>',
    );
  });
});
