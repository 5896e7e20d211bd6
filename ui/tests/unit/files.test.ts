import { describe, expect, it } from "vitest";
import { batchPreview, fileKindOf, fileName, selectBatch } from "../../src/logic/files";
import { footerKindLabel, pdfBadge, audioBadge } from "../../src/logic/badges";
import { initialState } from "../../src/logic/state";

describe("selectBatch", () => {
  const cases: Array<{ name: string; entries: unknown[]; paths: string[]; kind: string | null; skipped: number }> = [
    {
      name: "three videos then a PDF",
      entries: ["/v/a.mp4", "/v/b.MOV", "/v/c.mkv", "/d/book.pdf"],
      paths: ["/v/a.mp4", "/v/b.MOV", "/v/c.mkv"],
      kind: "video",
      skipped: 1,
    },
    {
      name: "the PDF first decides the kind",
      entries: ["/d/book.pdf", "/v/a.mp4", "/v/b.mov"],
      paths: ["/d/book.pdf"],
      kind: "pdf",
      skipped: 2,
    },
    {
      name: "unaccepted entries are dropped and not counted",
      entries: [42, null, "   ", "/notes.txt", "/README", "/s/song.flac", "/i/x.png"],
      paths: ["/s/song.flac"],
      kind: "audio",
      skipped: 1,
    },
    { name: "nothing accepted", entries: ["/notes.txt", "", "/noext"], paths: [], kind: null, skipped: 0 },
    { name: "empty drop", entries: [], paths: [], kind: null, skipped: 0 },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(selectBatch(c.entries)).toEqual({ paths: c.paths, kind: c.kind, skipped: c.skipped });
    });
  }
});

describe("file kinds", () => {
  it("compares extensions lower-cased and needs a dot", () => {
    expect(fileKindOf("/v/CLIP.MOV")).toBe("video");
    expect(fileKindOf("/v/CLIP")).toBeNull();
    expect(fileKindOf("/v/photo.HEIC")).toBe("image");
    expect(fileKindOf("/v/voice.m4a")).toBe("audio");
    expect(fileKindOf("/v/archive.zip")).toBeNull();
  });
});

describe("short names", () => {
  it("takes the last component after / or \\", () => {
    expect(fileName("/a/b/clip.mp4")).toBe("clip.mp4");
    expect(fileName("C:\\v\\clip.mp4")).toBe("clip.mp4");
    expect(fileName("/a/b/")).toBe("/a/b/");
  });

  it("previews a batch with its first two names and four dots", () => {
    expect(batchPreview([])).toBe("");
    expect(batchPreview(["/x/a.mp4"])).toBe("a.mp4");
    expect(batchPreview(["/x/a.mp4", "/x/b.mp4"])).toBe("a.mp4, b.mp4....");
    expect(batchPreview(["/x/a.mp4", "/x/b.mp4", "/x/c.mp4"])).toBe("a.mp4, b.mp4....");
  });
});

describe("badges", () => {
  it("names the kind for one file and counts a batch", () => {
    const one = { ...initialState(), inputPath: "/m/song.mp3", batchPaths: ["/m/song.mp3"], fileKind: "audio" as const };
    expect(audioBadge(one)).toBe("MP3 · audio");
    expect(footerKindLabel(one)).toBe("Audio");
    const batch = { ...one, batchPaths: ["/m/a.mp3", "/m/b.wav"] };
    expect(audioBadge(batch)).toBe("2 audios");
    expect(footerKindLabel({ ...batch, fileKind: "video" })).toBe("2 vídeos");
  });

  it("describes a probed PDF, with the plural only when the count is not 1", () => {
    const base = { ...initialState(), inputPath: "/d/a.pdf", batchPaths: ["/d/a.pdf"], fileKind: "pdf" as const };
    expect(pdfBadge(base)).toBe("PDF");
    const probe = { id: "a", title: "a", pagesCount: 1, width: 1240, height: 1754, aspectRatio: "A4", orientation: "portrait" };
    expect(pdfBadge({ ...base, pdfProbe: probe })).toBe("PDF · 1 página · 1240×1754 · A4 · portrait");
    expect(pdfBadge({ ...base, pdfProbe: { ...probe, pagesCount: 12 } })).toBe("PDF · 12 páginas · 1240×1754 · A4 · portrait");
  });
});
