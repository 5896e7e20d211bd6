import { describe, expect, it } from "vitest";
import { engineUnavailableReason, refreshEngineStatus, selectEngine } from "../../src/logic/engine";
import { fakeCtx, FakeNative, settle } from "./fakeNative";

const status = (exportReady: boolean, compressorReady = exportReady, presetReady = exportReady) => ({
  compressorReady, presetReady, dropletBundled: false, exportReady, compressorDetail: "", presetDetail: "",
});

describe("droplet engine", () => {
  it("takes the stored preference only when the droplet is ready", async () => {
    const cases = [
      { ready: true, stored: "ffmpeg", want: "ffmpeg" },
      { ready: true, stored: "tintora", want: "tintora" },
      { ready: true, stored: "other", want: "tintora" },
      { ready: true, stored: undefined, want: "tintora" },
      { ready: false, stored: "tintora", want: "ffmpeg" },
    ];
    for (const c of cases) {
      const ctx = fakeCtx(new FakeNative().on("get_tintora_export_status", () => status(c.ready)));
      if (c.stored !== undefined) ctx.native.settings.set("slogExportEngine", c.stored);
      await refreshEngineStatus(ctx);
      expect([c, ctx.store.get().exportEngine, ctx.store.get().dropletReady]).toEqual([c, c.want, c.ready]);
    }
  });

  it("falls back to ffmpeg when the status call fails", async () => {
    const ctx = fakeCtx(new FakeNative());
    ctx.store.set({ dropletReady: true, exportEngine: "tintora" });
    await refreshEngineStatus(ctx);
    expect(ctx.store.get()).toMatchObject({ tintoraStatus: null, dropletReady: false, exportEngine: "ffmpeg" });
  });

  it("ignores the droplet choice while it is not ready; stores any other choice", async () => {
    const ctx = fakeCtx();
    ctx.store.set({ videoStep: "engine", exportEngine: "ffmpeg" });
    selectEngine(ctx, "tintora");
    expect(ctx.store.get()).toMatchObject({ videoStep: "engine", exportEngine: "ffmpeg" });
    expect(ctx.native.settings.size).toBe(0);
    selectEngine(ctx, "ffmpeg");
    await settle();
    expect(ctx.store.get().videoStep).toBe("export");
    expect(ctx.native.settings.get("slogExportEngine")).toBe("ffmpeg");
    expect(ctx.native.saves).toBe(1);
  });

  it("explains why the droplet is unavailable", () => {
    expect(engineUnavailableReason(null)).toBeNull();
    expect(engineUnavailableReason(status(true))).toBeNull();
    expect(engineUnavailableReason(status(false, false, true))).toBe("Requiere Apple Compressor instalado");
    expect(engineUnavailableReason(status(false, true, false))).toBe("Preset TINTORA no encontrado — compila con scripts/package-runtime.sh");
    expect(engineUnavailableReason(status(false, true, true))).toBe("Motor TINTORA no disponible");
  });
});
