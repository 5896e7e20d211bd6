// The first-run setup panel on a machine without ffmpeg: the host's PATH holds no ffmpeg and the
// setup status looks in no install location, so the real status reports the core missing.

import { rmSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { appCommandsSince, makeImage, makeTemp, openAppPage, startSession, type Session } from "./harness";

let session: Session;
let bin: string;

beforeAll(async () => {
  bin = makeTemp("solvane-ui-bin-");
  symlinkSync("/usr/bin/which", join(bin, "which"));
  session = await startSession({ env: { PATH: bin }, args: ["--system-ffmpeg", ""] });
});

afterAll(async () => {
  await session?.close();
  if (bin) rmSync(bin, { recursive: true, force: true });
});

describe("the setup panel", () => {
  it("shows when no ffmpeg is found, lists the components, and lets files in", async () => {
    const { host, browser } = session;
    const { page, mark } = await openAppPage(browser, host);
    const panel = page.getByRole("group", { name: "Configuración inicial" });
    await panel.waitFor();
    expect(await panel.locator(".slog-detection-badge").textContent()).toBe("PRIMERA VEZ");
    expect(await panel.locator(".setup-info-text").textContent()).toBe(
      "Solvane Tools incluye FFmpeg, WebP y el droplet TINTORA dentro de la app. No hace falta Homebrew en el Mac de destino.",
    );
    expect(await panel.locator(".setup-install-hint").textContent()).toMatch(/^Falta FFmpeg embebido\. En el Mac de compilación: /);
    const rows = panel.locator(".setup-component-row");
    expect(await rows.locator(".export-preset-label").allTextContents()).toEqual([
      "FFmpeg (vídeo y audio)",
      "WebP (libwebp)",
      "Droplet TINTORA",
      "Apple Compressor",
    ]);
    expect(await rows.nth(0).locator(".voice-panel-hint").textContent()).toMatch(/^No empaquetado — /);
    expect(await rows.nth(1).locator(".voice-panel-hint").textContent()).toBe("Listo");
    expect(await rows.locator(".setup-component-dot--ok").count()).toBe(1);
    // Nothing to install automatically and nothing to go on with: the one way is to look again.
    expect(await panel.getByRole("button").allTextContents()).toEqual(["Comprobar de nuevo"]);
    expect(await page.getByRole("button", { name: "Importar archivo(s)…" }).count()).toBe(0);

    const statusQueries = async () => (await appCommandsSince(host, mark)).filter((c) => c.cmd === "get_system_setup_status").length;
    const before = await statusQueries();
    await panel.getByRole("button", { name: "Comprobar de nuevo" }).click();
    await expect.poll(statusQueries).toBe(before + 1);
    expect(await panel.isVisible()).toBe(true);

    // The drawer shows the same components read-only; installing is not possible here.
    await page.getByRole("button", { name: "Abrir menú" }).click();
    const drawer = page.getByRole("dialog", { name: "Menú" });
    const ffmpeg = drawer.getByRole("checkbox", { name: "FFmpeg (vídeo y audio): pendiente" });
    await ffmpeg.waitFor();
    expect(await ffmpeg.isChecked()).toBe(false);
    expect(await drawer.getByRole("checkbox", { name: "WebP (libwebp): instalado" }).isChecked()).toBe(true);
    expect(await drawer.getByRole("button", { name: "Instalar componentes…" }).isDisabled()).toBe(true);
    await drawer.getByRole("button", { name: "Cerrar", exact: true }).click();

    // Files dropped meanwhile get their screen below the panel.
    await host.drop([makeImage(join(session.media, "still.png"))]);
    await page.locator('[data-screen="image"]').waitFor();
    expect(await panel.isVisible()).toBe(true);
    await page.close();
  });

  it("stays away once the user went on", async () => {
    const { host, browser } = session;
    await host.settings({ setupSkipped: true });
    const { page, mark } = await openAppPage(browser, host);
    await page.getByRole("button", { name: "Importar archivo(s)…" }).waitFor();
    await expect.poll(async () => (await appCommandsSince(host, mark)).some((c) => c.cmd === "get_system_setup_status")).toBe(true);
    await page.waitForTimeout(200);
    expect(await page.getByRole("group", { name: "Configuración inicial" }).count()).toBe(0);
    await page.close();
  });
});
