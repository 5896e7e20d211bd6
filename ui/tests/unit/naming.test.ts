import { describe, expect, it } from "vitest";
import {
  defaultAudioOutputPath,
  defaultImageOutputPath,
  defaultLookbookOutputPath,
  defaultVideoOutputPath,
  replaceOutputExtension,
  videoSaveFilter,
} from "../../src/logic/naming";

describe("default output names", () => {
  const cases = [
    { made: defaultVideoOutputPath("/v/clip.mp4", "mov"), want: "/v/clip - QRX.mov" },
    { made: defaultVideoOutputPath("/v/clip.final.mov", "mov"), want: "/v/clip.final - QRX.mov" },
    { made: defaultVideoOutputPath("/v/.hidden", "mp4"), want: "/v/.hidden - QRX.mp4" },
    { made: defaultVideoOutputPath("/v/noext", "mp4"), want: "/v/noext - QRX.mp4" },
    { made: defaultVideoOutputPath("C:\\v\\clip.mp4", "mp4"), want: "C:\\v\\clip - QRX.mp4" },
    { made: defaultVideoOutputPath("/v/clip.mov", "avi"), want: "/v/clip - QRX.mp4" },
    { made: defaultAudioOutputPath("/m/voice.m4a", "aac"), want: "/m/voice - QRX.m4a" },
    { made: defaultAudioOutputPath("/m/song.flac", "flac"), want: "/m/song - QRX.flac" },
    { made: defaultAudioOutputPath("/m/song.flac", "ogg"), want: "/m/song - QRX.m4a" },
    { made: defaultImageOutputPath("/i/a.png", "webp"), want: "/i/a - QRX.webp" },
    { made: defaultImageOutputPath("/i/a.png", "jpeg"), want: "/i/a - QRX.jpg" },
    { made: defaultLookbookOutputPath("/d/book.pdf"), want: "/d/book - QRX.zip" },
  ];
  for (const c of cases) it(c.want, () => expect(c.made).toBe(c.want));
});

describe("replaceOutputExtension", () => {
  it("replaces only an extension of the file name itself", () => {
    expect(replaceOutputExtension("/a/b.c/clip", "mov")).toBe("/a/b.c/clip.mov");
    expect(replaceOutputExtension("/a/clip - QRX.mp4", "mov")).toBe("/a/clip - QRX.mov");
    expect(replaceOutputExtension("C:\\a.b\\clip", "mp4")).toBe("C:\\a.b\\clip.mp4");
  });

  it("gives an unknown container the first row's filter", () => {
    expect(videoSaveFilter("mkv")).toEqual({ name: "MP4", extensions: ["mp4"] });
    expect(videoSaveFilter("mov")).toEqual({ name: "MOV (QuickTime)", extensions: ["mov"] });
  });
});
