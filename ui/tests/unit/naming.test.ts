import { describe, expect, it } from "vitest";
import {
  selectAudioFormat,
  selectContainer,
  selectImageFormat,
  selectMediaTab,
  shortBitrateOptions,
  videoResolutionOptions,
} from "../../src/logic/choices";
import {
  defaultAudioOutputPath,
  defaultImageOutputPath,
  defaultLookbookOutputPath,
  defaultOutputForAction,
  defaultVideoOutputPath,
  freeOutputPath,
  replaceOutputExtension,
  videoSaveFilter,
} from "../../src/logic/naming";
import { videoBitratePresets } from "../../src/logic/presets";
import { fakeCtx } from "./fakeNative";

describe("default output names", () => {
  const cases = [
    { made: defaultVideoOutputPath("/v/clip.mp4", "mov"), want: "/v/clip - QRX.mov" },
    { made: defaultVideoOutputPath("/v/clip.final.mov", "mov"), want: "/v/clip.final - QRX.mov" },
    { made: defaultVideoOutputPath("/v/.hidden", "mp4"), want: "/v/.hidden - QRX.mp4" },
    { made: defaultVideoOutputPath("/v/noext", "mp4"), want: "/v/noext - QRX.mp4" },
    { made: defaultVideoOutputPath("C:\\v\\clip.mp4", "mp4"), want: "C:\\v\\clip - QRX.mp4" },
    { made: defaultVideoOutputPath("clip.mp4", "mp4"), want: "clip - QRX.mp4" },
    { made: defaultVideoOutputPath("/v/clip.mov", "avi"), want: "/v/clip - QRX.mp4" },
    { made: defaultAudioOutputPath("/m/voice.m4a", "aac"), want: "/m/voice - QRX.m4a" },
    { made: defaultAudioOutputPath("/m/song.flac", "flac"), want: "/m/song - QRX.flac" },
    { made: defaultAudioOutputPath("/m/song.flac", "ogg"), want: "/m/song - QRX.m4a" },
    { made: defaultImageOutputPath("/i/a.png", "webp"), want: "/i/a - QRX.webp" },
    { made: defaultImageOutputPath("/i/a.png", "jpeg"), want: "/i/a - QRX.jpg" },
    { made: defaultImageOutputPath("/i/a.png", "tiff"), want: "/i/a - QRX.jpg" },
    { made: defaultLookbookOutputPath("/d/book.pdf"), want: "/d/book - QRX.zip" },
  ];
  for (const c of cases) it(c.want, () => expect(c.made).toBe(c.want));

  it("names each run action's output from its own choice", () => {
    const choices = { audioFormat: "aac", imageFormat: "png" };
    expect(defaultOutputForAction("/v/clip.mov", "video", "mp4", choices)).toBe("/v/clip - QRX.mp4");
    expect(defaultOutputForAction("/v/clip.mov", "audio", "mp4", choices)).toBe("/v/clip - QRX.m4a");
    expect(defaultOutputForAction("/i/a.jpg", "image", "mp4", choices)).toBe("/i/a - QRX.png");
    expect(defaultOutputForAction("/d/b.pdf", "lookbook", "mp4", choices)).toBe("/d/b - QRX.zip");
  });
});

describe("replaceOutputExtension", () => {
  it("replaces only an extension of the file name itself", () => {
    expect(replaceOutputExtension("/a/b.c/clip", "mov")).toBe("/a/b.c/clip.mov");
    expect(replaceOutputExtension("/a/clip - QRX.mp4", "mov")).toBe("/a/clip - QRX.mov");
    expect(replaceOutputExtension("C:\\a.b\\clip", "mp4")).toBe("C:\\a.b\\clip.mp4");
    expect(replaceOutputExtension("/a/clip.", "mp4")).toBe("/a/clip..mp4");
  });

  it("gives an unknown container the first row's filter", () => {
    expect(videoSaveFilter("mkv")).toEqual({ name: "MP4", extensions: ["mp4"] });
    expect(videoSaveFilter("mov")).toEqual({ name: "MOV (QuickTime)", extensions: ["mov"] });
  });
});

describe("batch outputs that would overwrite a file", () => {
  const cases = [
    { candidate: "/v/clip - QRX.mp4", claimed: [], existing: [], want: "/v/clip - QRX.mp4" },
    { candidate: "/v/clip - QRX.mp4", claimed: ["/v/clip - QRX.mp4"], existing: [], want: "/v/clip - QRX (2).mp4" },
    { candidate: "/v/clip - QRX.mp4", claimed: ["/v/clip - QRX.mp4", "/v/clip - QRX (2).mp4"], existing: [], want: "/v/clip - QRX (3).mp4" },
    // letter case alone does not tell two files apart on the usual macOS volume
    { candidate: "/v/CLIP - QRX.mp4", claimed: ["/v/clip - QRX.mp4"], existing: [], want: "/v/CLIP - QRX (2).mp4" },
    { candidate: "/v/.hidden - QRX.mp4", claimed: ["/v/.hidden - QRX.mp4"], existing: [], want: "/v/.hidden - QRX (2).mp4" },
    { candidate: "/v.d/a - QRX", claimed: ["/v.d/a - QRX"], existing: [], want: "/v.d/a - QRX (2)" },
    // files that were there before the run, alone and with the run's own names
    { candidate: "/m/a - QRX.mp3", claimed: [], existing: ["/m/a - QRX.mp3"], want: "/m/a - QRX (2).mp3" },
    { candidate: "/m/a - QRX.mp3", claimed: [], existing: ["/m/a - QRX.mp3", "/m/a - QRX (2).mp3"], want: "/m/a - QRX (3).mp3" },
    { candidate: "/m/a - QRX.mp3", claimed: ["/m/a - QRX (2).mp3"], existing: ["/m/a - QRX.mp3", "/m/a - QRX (3).mp3"], want: "/m/a - QRX (4).mp3" },
    { candidate: "/m/a - QRX.mp3", claimed: [], existing: ["/m/a - QRX (2).mp3"], want: "/m/a - QRX.mp3" },
  ];
  for (const c of cases) {
    it(`${c.candidate} beside ${c.claimed.length} claimed and ${c.existing.length} existing`, async () => {
      const asked: string[] = [];
      const exists = async (path: string) => {
        asked.push(path);
        return c.existing.includes(path);
      };
      expect(await freeOutputPath(c.candidate, c.claimed, exists)).toBe(c.want);
      expect(asked.at(-1)).toBe(c.want); // the name given was checked
    });
  }
});

describe("choices that move the proposed output", () => {
  function importedVideo() {
    const ctx = fakeCtx();
    ctx.store.set({ inputPath: "/v/clip.mp4", batchPaths: ["/v/clip.mp4"], action: "video", outputPath: "/v/clip - QRX.mp4", audioFormat: "aac" });
    return ctx;
  }

  it("follows the container, and the tabs switch between video and audio names", () => {
    const ctx = importedVideo();
    selectContainer(ctx, "mov");
    expect(ctx.store.get()).toMatchObject({ containerFormat: "mov", outputPath: "/v/clip - QRX.mov" });
    selectMediaTab(ctx, "audio");
    expect(ctx.store.get()).toMatchObject({ mediaTab: "audio", outputPath: "/v/clip - QRX.m4a" });
    selectAudioFormat(ctx, "wav");
    expect(ctx.store.get().outputPath).toBe("/v/clip - QRX.wav");
    selectMediaTab(ctx, "video");
    expect(ctx.store.get().outputPath).toBe("/v/clip - QRX.mov");
  });

  it("keeps a chosen name when only the container changes", () => {
    const ctx = importedVideo();
    ctx.store.set({ outputPath: "/out/final cut.mov" });
    selectContainer(ctx, "mp4");
    expect(ctx.store.get().outputPath).toBe("/out/final cut.mp4");
    ctx.store.set({ outputPath: null });
    selectContainer(ctx, "mov");
    expect(ctx.store.get().outputPath).toBe("/v/clip - QRX.mov");
  });

  it("leaves other actions' outputs alone when the container changes", () => {
    const ctx = fakeCtx();
    ctx.store.set({ inputPath: "/i/a.png", action: "image", outputPath: "/i/a - QRX.webp" });
    selectContainer(ctx, "mp4");
    expect(ctx.store.get().outputPath).toBe("/i/a - QRX.webp");
    selectImageFormat(ctx, "jpeg");
    expect(ctx.store.get().outputPath).toBe("/i/a - QRX.jpg");
  });

  it("changes only the choice without an input", () => {
    const ctx = fakeCtx();
    selectMediaTab(ctx, "audio");
    selectAudioFormat(ctx, "flac");
    expect(ctx.store.get()).toMatchObject({ mediaTab: "audio", audioFormat: "flac", outputPath: null });
  });

  it("shows the probed source in the short list's originals only", () => {
    const ctx = fakeCtx();
    expect(shortBitrateOptions(ctx.store.get())[0].label).toBe("Original");
    ctx.store.set({ sourceBitrateMbps: 42, sourceResolution: { width: 1920, height: 1080 } });
    expect(shortBitrateOptions(ctx.store.get())[0].label).toBe("Original (42 Mbps)");
    expect(videoResolutionOptions(ctx.store.get())[0].label).toBe("Original (1920×1080)");
    expect(videoBitratePresets.find((p) => p.id === "original")?.label).toBe("Original");
  });
});
