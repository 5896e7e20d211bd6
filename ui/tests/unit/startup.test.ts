import { describe, expect, it } from "vitest";
import { listLuts, lutLocations } from "../../src/logic/luts";
import { startPage } from "../../src/logic/startup";
import { execMediaCli, fakeCtx, FakeNative, settle } from "./fakeNative";

describe("LUTs in the user's home folder", () => {
  it("finds the default LUT under the home folder the native side names", async () => {
    const native = new FakeNative();
    native.home = "/home/ana";
    expect(await lutLocations(native)).toEqual({
      defaultLutFolder: "/home/ana/Movies/Motion Templates.localized/Luts",
      defaultLutPath: "/home/ana/Movies/Motion Templates.localized/Luts/Slog3 (Cine)- Rec709.cube",
    });
  });

  it("puts the default first, drops repeats and blanks, labels and sorts ignoring case and accents", async () => {
    const where = await lutLocations(new FakeNative());
    const folder = where.defaultLutFolder;
    const native = new FakeNative().on("list_cube_luts", () => [`${folder}/zeta.CUBE`, where.defaultLutPath, "  ", `${folder}/Árbol.cube`, `${folder}/beta.cube`]);
    expect((await listLuts(native, where)).map((l) => l.label)).toEqual(["Árbol", "beta", "Slog3 (Cine)- Rec709", "zeta"]);
    expect(native.calls[0].args).toEqual({ directory: folder });
  });

  it("falls back to the default entry when the folder cannot be listed", async () => {
    const where = await lutLocations(new FakeNative());
    expect(await listLuts(new FakeNative(), where)).toEqual([{ path: where.defaultLutPath, label: "SLog3 (Cine) → Rec.709" }]);
  });
});

describe("start-up", () => {
  it("sends its first commands in order and sets the LUT, engine and warning", async () => {
    const native = new FakeNative()
      .on("list_cube_luts", () => [])
      .on("get_system_setup_status", () => ({ allReady: true, coreReady: true, components: [], canAutoInstall: false, installHint: "" }))
      .on("get_tintora_export_status", () => ({ compressorReady: false, presetReady: false, dropletBundled: false, exportReady: false, compressorDetail: "", presetDetail: "" }))
      .on("resolve_bundled_media_tools", () => null)
      .on("exec_media_cli", execMediaCli(["ffmpeg", "ffprobe"]));
    const ctx = fakeCtx(native);
    const stop = startPage(ctx, undefined);
    await settle();
    expect(native.commands().slice(0, 5)).toEqual([
      "list_cube_luts",
      "get_system_setup_status",
      "get_tintora_export_status",
      "resolve_bundled_media_tools",
      "exec_media_cli",
    ]);
    expect(ctx.store.get()).toMatchObject({
      lutPath: "/home/editor/Movies/Motion Templates.localized/Luts/Slog3 (Cine)- Rec709.cube",
      exportEngine: "ffmpeg",
      toolWarning: null,
      setupPanelVisible: false,
    });

    native.emit("drag-drop", { type: "enter", paths: ["/m/a.mp3"] });
    expect(ctx.store.get().dragActive).toBe(true);
    native.emit("drag-drop", { type: "drop", paths: ["/m/a.mp3"] });
    expect(ctx.store.get()).toMatchObject({ dragActive: false, inputPath: "/m/a.mp3" });

    ctx.store.set({ batchProgress: { fileIndex: 2, fileTotal: 4 } });
    native.emit("export-progress", { pct: 50, label: "Listo" });
    expect(ctx.store.get().progress).toEqual({ pct: 62.5, label: "Listo · 3/4" });
    stop();
  });

  it("does nothing native outside the window", async () => {
    const native = new FakeNative();
    native.insideWindow = false;
    const ctx = fakeCtx(native);
    const stop = startPage(ctx, undefined);
    await settle();
    expect(native.calls).toEqual([]);
    stop();
  });
});
