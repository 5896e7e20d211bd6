import { afterEach, describe, expect, it, vi } from "vitest";
import { configureFfmpeg, toggleAlwaysOnTop } from "../../src/logic/options";
import type { SystemSetupStatus } from "../../src/logic/records";
import {
  continueSetup,
  installComponents,
  installFromDrawer,
  installIncompleteText,
  refreshSetupStatus,
  setupToolWarningText,
} from "../../src/logic/setup";
import { execMediaCli, fakeCtx, FakeNative, settle } from "./fakeNative";

function status(patch: Partial<SystemSetupStatus>): SystemSetupStatus {
  return {
    allReady: false,
    coreReady: false,
    canAutoInstall: false,
    installHint: "Ejecuta scripts/package-runtime.sh",
    components: [{ id: "ffmpeg", label: "FFmpeg", ready: false, detail: "No encontrado" }],
    ...patch,
  };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("the setup status", () => {
  it("shows the panel while the core is missing and the user never went on", async () => {
    const ctx = fakeCtx(new FakeNative().on("get_system_setup_status", () => status({})));
    await refreshSetupStatus(ctx);
    expect(ctx.store.get()).toMatchObject({ setupPanelVisible: true, toolWarning: setupToolWarningText });
    await continueSetup(ctx);
    expect(ctx.native.settings.get("setupSkipped")).toBe(true);
    expect(ctx.native.saves).toBe(1);
    await refreshSetupStatus(ctx);
    expect(ctx.store.get().setupPanelVisible).toBe(false);
  });

  it("hides the panel once the core is ready, and keeps everything when the query fails", async () => {
    const native = new FakeNative().on("get_system_setup_status", () => status({ coreReady: true, allReady: true }));
    const ctx = fakeCtx(native);
    ctx.store.set({ setupPanelVisible: true, toolWarning: "x" });
    await refreshSetupStatus(ctx);
    expect(ctx.store.get()).toMatchObject({ setupPanelVisible: false, toolWarning: null });
    native.on("get_system_setup_status", () => {
      throw "boom";
    });
    ctx.store.set({ setupPanelVisible: true });
    await refreshSetupStatus(ctx);
    expect(ctx.store.get()).toMatchObject({ setupPanelVisible: true, setupStatus: { coreReady: true } });
  });
});

describe("installComponents", () => {
  it("hides the panel and remembers it when everything is installed", async () => {
    vi.useFakeTimers();
    const ctx = fakeCtx(new FakeNative().on("run_system_setup", () => status({ allReady: true, coreReady: true })));
    ctx.store.set({ setupPanelVisible: true });
    const run = installComponents(ctx);
    expect(ctx.store.get()).toMatchObject({ installing: true, progress: { pct: 0, label: "Preparando instalación…" } });
    await run;
    expect(ctx.store.get()).toMatchObject({ installing: false, setupPanelVisible: false, installError: null });
    expect(ctx.native.settings.get("setupSkipped")).toBe(true);
    expect(ctx.store.get().logText).toBe("Componentes instalados correctamente.");
    vi.advanceTimersByTime(2500);
    expect(ctx.store.get().progress).toBeNull();
  });

  it("shows why it did not finish", async () => {
    const ctx = fakeCtx(new FakeNative().on("run_system_setup", () => status({ coreReady: true })));
    await installComponents(ctx);
    expect(ctx.store.get()).toMatchObject({ installError: installIncompleteText, installing: false });
    ctx.native.on("run_system_setup", () => {
      throw "El script de instalación terminó con código 1";
    });
    await installComponents(ctx);
    expect(ctx.store.get().installError).toBe("El script de instalación terminó con código 1");
  });

  it("is started from the drawer only where the status allows it", async () => {
    const native = new FakeNative().on("run_system_setup", () => status({ allReady: true, coreReady: true }));
    const ctx = fakeCtx(native);
    ctx.store.set({ drawerOpen: true, setupStatus: status({}) });
    installFromDrawer(ctx);
    expect(ctx.store.get()).toMatchObject({ drawerOpen: false, setupPanelVisible: true });
    expect(native.commands()).toEqual([]);
    ctx.store.set({ setupStatus: status({ canAutoInstall: true }) });
    installFromDrawer(ctx);
    await settle();
    expect(native.commands()).toEqual(["run_system_setup"]);
  });
});

describe("the drawer's options", () => {
  it("keeps the window above others and logs a refusal", async () => {
    const native = new FakeNative().on("set_window_always_on_top", () => null);
    const ctx = fakeCtx(native);
    await toggleAlwaysOnTop(ctx);
    await toggleAlwaysOnTop(ctx);
    await toggleAlwaysOnTop(ctx);
    expect(native.calls.map((c) => c.args.enabled)).toEqual([true, false, true]);
    expect(ctx.store.get().alwaysOnTop).toBe(true);
    native.on("set_window_always_on_top", () => {
      throw "main window not found";
    });
    await toggleAlwaysOnTop(ctx);
    expect(ctx.store.get().alwaysOnTop).toBe(true);
    expect(ctx.store.get().logText).toBe("Error al fijar ventana: main window not found");
  });

  it("does nothing with the window outside it", async () => {
    const native = new FakeNative();
    native.insideWindow = false;
    const ctx = fakeCtx(native);
    await toggleAlwaysOnTop(ctx);
    expect(native.calls).toEqual([]);
    expect(ctx.store.get().alwaysOnTop).toBe(false);
  });

  it("takes a picked ffmpeg, or warns", async () => {
    const native = new FakeNative().on("exec_media_cli", execMediaCli(["/opt/ff/ffmpeg", "ffprobe"]));
    const ctx = fakeCtx(native);
    ctx.store.set({ toolWarning: "No se encontró FFmpeg embebido." });
    native.dialogAnswers.push("/opt/ff/ffmpeg");
    await configureFfmpeg(ctx);
    expect(ctx.store.get()).toMatchObject({ toolWarning: null, logText: "FFmpeg: /opt/ff/ffmpeg" });
    expect(native.settings.get("ffmpegPath")).toBe("/opt/ff/ffmpeg");
    await configureFfmpeg(ctx); // cancelled
    expect(ctx.store.get().toolWarning).toBe("No se pudo configurar FFmpeg.");
  });
});
