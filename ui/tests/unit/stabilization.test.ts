import { describe, expect, it } from "vitest";
import { stabilizationArgs, stabilizeActive, switchedEngine, watchStabilizers } from "../../src/logic/stabilization";
import { initialState, type AppState } from "../../src/logic/state";
import { deferred, execMediaCli, fakeCtx, FakeNative, settle } from "./fakeNative";

const installed = { installed: true, binaryPath: "/Applications/Gyroflow.app", version: "1.6", detail: "ok" };
const missing = { installed: false, binaryPath: null, version: null, detail: "Gyroflow no encontrado" };

function state(patch: Partial<AppState>): AppState {
  return { ...initialState(), ...patch };
}

describe("automatic engine switch", () => {
  const cases = [
    { engine: "gyroflow", gyro: missing, vidstab: true, want: "vidstab" },
    { engine: "gyroflow", gyro: null, vidstab: true, want: "vidstab" },
    { engine: "vidstab", gyro: installed, vidstab: false, want: "gyroflow" },
    { engine: "vidstab", gyro: installed, vidstab: null, want: "gyroflow" },
    { engine: "gyroflow", gyro: missing, vidstab: false, want: "gyroflow" },
    { engine: "vidstab", gyro: installed, vidstab: true, want: "vidstab" },
    { engine: "gyroflow", gyro: installed, vidstab: true, want: "gyroflow" },
  ] as const;
  for (const c of cases) {
    it(`${c.engine}, gyroflow ${c.gyro?.installed ?? "unknown"}, vidstab ${c.vidstab} -> ${c.want}`, () => {
      expect(switchedEngine(state({ stabilizeEngine: c.engine, gyroflowStatus: c.gyro, vidstabSupported: c.vidstab }))).toBe(c.want);
    });
  }

  it("sends the active flag and the strength's numbers", () => {
    const s = state({ stabilizeEnabled: true, stabilizeEngine: "vidstab", vidstabSupported: true, stabilizeStrength: "strong" });
    expect(stabilizationArgs(s, true)).toEqual({
      stabilizeEnabled: true, stabilizeEngine: "vidstab", stabilizeSmoothing: 120, stabilizeShakiness: 10, stabilizeZoom: 14, gyroflowSmoothness: 0.9,
    });
    expect(stabilizationArgs(s, false)).toEqual({
      stabilizeEnabled: false, stabilizeEngine: "vidstab", stabilizeSmoothing: 120, stabilizeShakiness: 10, stabilizeZoom: 14, gyroflowSmoothness: 0.9,
    });
    expect(stabilizeActive({ ...s, vidstabSupported: false })).toBe(false);
    expect(stabilizationArgs({ ...s, stabilizeStrength: "bogus" }, true).stabilizeSmoothing).toBe(75);
  });
});

// A video whose export screen shows, with the native answers the test holds back.
function exportScreenCtx(native: FakeNative) {
  const ctx = fakeCtx(native);
  ctx.store.set({ inputPath: "/v/a.mov", batchPaths: ["/v/a.mov"], fileKind: "video", action: "video", videoStep: "engine" });
  return ctx;
}

describe("availability queries", () => {
  it("queries while the export screen shows and forgets when it goes", async () => {
    const native = new FakeNative()
      .on("resolve_bundled_media_tools", () => null)
      .on("exec_media_cli", execMediaCli(["ffmpeg", "ffprobe"]))
      .on("get_gyroflow_status", () => installed)
      .on("ffmpeg_supports_vidstab", () => true)
      .on("probe_gyroflow_input", () => ({ hasGyroHints: true, confidence: "high", detail: "gyro" }));
    const ctx = exportScreenCtx(native);
    const stop = watchStabilizers(ctx);
    await settle();
    expect(native.commands()).toEqual([]);
    ctx.store.set({ videoStep: "export" });
    await settle();
    expect(ctx.store.get()).toMatchObject({ gyroflowStatus: installed, vidstabSupported: true, gyroflowProbe: { detail: "gyro" } });
    expect(native.calls.find((c) => c.command === "ffmpeg_supports_vidstab")?.args).toEqual({ ffmpegPath: "ffmpeg" });
    expect(native.calls.find((c) => c.command === "probe_gyroflow_input")?.args).toEqual({ args: { ffprobePath: "ffprobe", inputPath: "/v/a.mov" } });
    ctx.store.set({ videoStep: "engine" });
    expect(ctx.store.get()).toMatchObject({ gyroflowStatus: null, vidstabSupported: null, gyroflowProbe: null });
    stop();
  });

  it("moves to VidStab when it answers first, and a later Gyroflow answer does not move it back", async () => {
    const gyro = deferred<unknown>();
    const native = new FakeNative()
      .on("resolve_bundled_media_tools", () => null)
      .on("exec_media_cli", execMediaCli(["ffmpeg", "ffprobe"]))
      .on("get_gyroflow_status", () => gyro.promise)
      .on("ffmpeg_supports_vidstab", () => true)
      .on("probe_gyroflow_input", () => ({ hasGyroHints: false, confidence: "none", detail: "" }));
    const ctx = exportScreenCtx(native);
    ctx.store.set({ videoStep: "export" });
    const stop = watchStabilizers(ctx);
    await settle();
    expect(ctx.store.get().stabilizeEngine).toBe("vidstab");
    gyro.resolve(installed);
    await settle();
    expect(ctx.store.get().stabilizeEngine).toBe("vidstab");
    stop();
  });

  it("a medium gyro probe selects Gyroflow, which the switch moves on when only VidStab runs", async () => {
    const native = new FakeNative()
      .on("resolve_bundled_media_tools", () => null)
      .on("exec_media_cli", execMediaCli(["ffmpeg", "ffprobe"]))
      .on("get_gyroflow_status", () => {
        throw "boom";
      })
      .on("ffmpeg_supports_vidstab", () => false)
      .on("probe_gyroflow_input", () => ({ hasGyroHints: true, confidence: "medium", detail: "Sony gyro" }));
    const ctx = exportScreenCtx(native);
    ctx.store.set({ videoStep: "export", stabilizeEngine: "vidstab" });
    const stop = watchStabilizers(ctx);
    await settle();
    expect(ctx.store.get().stabilizeEngine).toBe("gyroflow");
    expect(ctx.store.get().gyroflowStatus?.detail).toBe("No se pudo comprobar Gyroflow.");

    native.on("ffmpeg_supports_vidstab", () => true);
    ctx.store.set({ videoStep: "engine" });
    ctx.store.set({ videoStep: "export" });
    await settle();
    expect(ctx.store.get().stabilizeEngine).toBe("vidstab");
    stop();
  });

  it("drops answers that arrive after the screen went away", async () => {
    const status = deferred<unknown>();
    const native = new FakeNative()
      .on("resolve_bundled_media_tools", () => null)
      .on("exec_media_cli", execMediaCli([]))
      .on("get_gyroflow_status", () => status.promise);
    const ctx = exportScreenCtx(native);
    ctx.store.set({ videoStep: "export" });
    const stop = watchStabilizers(ctx);
    await settle();
    expect(ctx.store.get().vidstabSupported).toBe(false); // no tools found
    ctx.store.set({ videoStep: "engine" });
    status.resolve(installed);
    await settle();
    expect(ctx.store.get().gyroflowStatus).toBeNull();
    stop();
  });
});
