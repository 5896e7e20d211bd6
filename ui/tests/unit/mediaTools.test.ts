import { describe, expect, it } from "vitest";
import {
  deriveFfprobePath,
  discoverMediaTools,
  pickFfmpegManually,
  refreshToolWarning,
  toolWarningText,
} from "../../src/logic/mediaTools";
import { execMediaCli, fakeCtx, FakeNative } from "./fakeNative";

// The programs tested with "-version", in order.
function versionRuns(native: FakeNative): string[] {
  return native.calls
    .filter((c) => c.command === "exec_media_cli")
    .map((c) => String(c.args.program));
}

function toolsNative(usable: string[], bundled: { ffmpeg: string; ffprobe: string } | null = null) {
  return new FakeNative()
    .on("exec_media_cli", execMediaCli(usable))
    .on("resolve_bundled_media_tools", () => (bundled ? { ...bundled, bundled: true } : null));
}

describe("discoverMediaTools", () => {
  const res = { ffmpeg: "/app/bin/ffmpeg", ffprobe: "/app/bin/ffprobe" };

  it("takes the application's own copies first, in three test runs, whatever is stored", async () => {
    const native = toolsNative([res.ffmpeg, res.ffprobe, "/opt/ff/ffmpeg", "/opt/ff/ffprobe", "ffmpeg", "ffprobe"], res);
    native.settings.set("ffmpegPath", "/opt/ff/ffmpeg");
    native.settings.set("ffprobePath", "/opt/ff/ffprobe");
    expect(await discoverMediaTools(native)).toEqual({ ...res, bundled: true });
    expect(versionRuns(native)).toEqual([res.ffmpeg, res.ffprobe, res.ffprobe]);
  });

  it("uses the stored pair when the own copies do not run", async () => {
    const native = toolsNative(["/opt/ff/ffmpeg", "/opt/ff/ffprobe", "ffmpeg", "ffprobe"], res);
    native.settings.set("ffmpegPath", "/opt/ff/ffmpeg");
    native.settings.set("ffprobePath", "/opt/ff/ffprobe");
    expect(await discoverMediaTools(native)).toEqual({ ffmpeg: "/opt/ff/ffmpeg", ffprobe: "/opt/ff/ffprobe" });
  });

  it("skips a stored ffmpeg that no longer runs and searches the candidates in order", async () => {
    const native = toolsNative(["/usr/local/bin/ffmpeg", "/usr/bin/ffprobe"]);
    native.settings.set("ffmpegPath", "/gone/ffmpeg");
    expect(await discoverMediaTools(native)).toEqual({ ffmpeg: "/usr/local/bin/ffmpeg", ffprobe: "/usr/bin/ffprobe" });
    expect(versionRuns(native)).toEqual([
      "/gone/ffmpeg",
      "ffmpeg",
      "/opt/homebrew/opt/ffmpeg-full/bin/ffmpeg",
      "/usr/local/opt/ffmpeg-full/bin/ffmpeg",
      "/opt/homebrew/bin/ffmpeg",
      "/usr/local/bin/ffmpeg",
      // a bare "ffmpeg" name: the ffprobe candidates, not the folder
      "ffprobe",
      "/opt/homebrew/bin/ffprobe",
      "/usr/local/bin/ffprobe",
      "/usr/bin/ffprobe",
      "/usr/bin/ffprobe",
    ]);
  });

  it("finds nothing without a working pair, and nothing outside the window", async () => {
    expect(await discoverMediaTools(toolsNative(["ffmpeg"]))).toBeNull();
    const outside = toolsNative(["ffmpeg", "ffprobe"]);
    outside.insideWindow = false;
    expect(await discoverMediaTools(outside)).toBeNull();
    expect(outside.calls).toEqual([]);
  });

  it("fails when the settings store fails, and the warning treats that as no tools", async () => {
    const native = toolsNative(["ffmpeg", "ffprobe"]);
    native.storeGet = async () => {
      throw "store unavailable";
    };
    await expect(discoverMediaTools(native)).rejects.toBe("store unavailable");
    const ctx = fakeCtx(native);
    await refreshToolWarning(ctx);
    expect(ctx.store.get().toolWarning).toBe(toolWarningText);
    expect(toolWarningText).toBe("No se encontró FFmpeg embebido. Compila con scripts/package-runtime.sh o elígelo en el menú.");
  });
});

describe("deriveFfprobePath", () => {
  it("looks beside an ffmpeg whose name is not exactly ffmpeg, with .exe kept", async () => {
    const native = toolsNative(["/w/FFPROBE.EXE", "/w/ffprobe.exe"]);
    expect(await deriveFfprobePath(native, "/w/FFMPEG.EXE")).toBe("/w/ffprobe.exe");
    expect(versionRuns(native)[0]).toBe("/w/ffprobe.exe");
  });

  it("falls back to the candidates, then to the bare name", async () => {
    expect(await deriveFfprobePath(toolsNative(["/usr/local/bin/ffprobe"]), "/w/ffmpeg-6")).toBe("/usr/local/bin/ffprobe");
    expect(await deriveFfprobePath(toolsNative([]), "/w/ffmpeg")).toBe("ffprobe");
  });
});

describe("pickFfmpegManually", () => {
  it("derives ffprobe from the candidates only for a file named ffmpeg, and stores nothing on failure", async () => {
    const picked = "/opt/homebrew/opt/ffmpeg-full/bin/ffmpeg";
    const native = toolsNative([picked, "/opt/homebrew/opt/ffmpeg-full/bin/ffprobe"]);
    native.dialogAnswers.push(picked);
    expect(await pickFfmpegManually(native)).toBeNull();
    expect(native.settings.size).toBe(0);
    expect(native.dialogs[0]).toEqual({ title: "Seleccionar ejecutable ffmpeg", multiple: false, directory: false });
  });

  it("stores a working pair and saves the store", async () => {
    const native = toolsNative(["/w/FFMPEG.EXE", "/w/ffprobe.exe"]);
    native.dialogAnswers.push("/w/FFMPEG.EXE");
    expect(await pickFfmpegManually(native)).toEqual({ ffmpeg: "/w/FFMPEG.EXE", ffprobe: "/w/ffprobe.exe" });
    expect(Object.fromEntries(native.settings)).toEqual({ ffmpegPath: "/w/FFMPEG.EXE", ffprobePath: "/w/ffprobe.exe" });
    expect(native.saves).toBe(1);
  });

  it("refuses a program the allow-list does not accept at its first test, a list answer and a cancel", async () => {
    for (const answer of ["/usr/bin/avconv", ["/usr/bin/ffmpeg"], null]) {
      const native = toolsNative(["/usr/bin/avconv", "/usr/bin/ffmpeg", "ffprobe"]);
      native.dialogAnswers.push(answer);
      expect(await pickFfmpegManually(native)).toBeNull();
      expect(native.calls.length).toBeLessThanOrEqual(1);
    }
  });
});
