import { describe, expect, it } from "vitest";
import {
  analyseProbeOutput,
  colourEvidence,
  colourScores,
  ColourProfileDetection,
  defaultColourAnalysis,
} from "../../src/logic/colour";
import { FakeNative } from "./fakeNative";

const neutralPath = "/Volumes/CARD/A001C002.MP4";

function videoStream(fields: Record<string, unknown> = {}) {
  return { streams: [{ codec_type: "video", ...fields }] };
}

describe("colour scoring", () => {
  const cases: Array<{ name: string; doc: unknown; path?: string; L: number; R: number; kind: string; confidence: string }> = [
    { name: "no metadata, neutral path", doc: videoStream(), L: 0, R: 0, kind: "unknown", confidence: "low" },
    {
      name: "all bt709",
      doc: videoStream({ color_transfer: "bt709", color_primaries: "bt709", color_space: "bt709" }),
      L: 0, R: 4, kind: "standard", confidence: "high",
    },
    { name: "only the transfer bt709", doc: videoStream({ color_transfer: "bt709" }), L: 0, R: 1, kind: "unknown", confidence: "low" },
    {
      name: "transfer and space bt709",
      doc: videoStream({ color_transfer: "bt709", color_space: "bt709" }),
      L: 0, R: 2, kind: "standard", confidence: "low",
    },
    {
      name: "HLG in bt2020",
      doc: videoStream({ color_transfer: "arib-std-b67", color_primaries: "bt2020", color_space: "bt2020nc" }),
      L: 7, R: 0, kind: "slog3", confidence: "high",
    },
    { name: "PQ transfer scores as log", doc: videoStream({ color_transfer: " SMPTE2084 " }), L: 4, R: 0, kind: "slog3", confidence: "high" },
    { name: "slog3 in the file name", doc: {}, path: "/v/clip_slog3.mov", L: 10, R: 0, kind: "slog3", confidence: "high" },
    { name: "Rec709 in the file name", doc: {}, path: "/v/Final_Rec709.mov", L: 0, R: 6, kind: "standard", confidence: "high" },
    { name: "digits 709 anywhere", doc: {}, path: "/v/IMG_7090.MOV", L: 0, R: 2, kind: "standard", confidence: "low" },
    { name: "letters pq in the path", doc: {}, path: "/v/pqr/clip.mov", L: 0, R: 2, kind: "standard", confidence: "low" },
    {
      name: "a format tag naming Sony",
      doc: { streams: [{ codec_type: "video" }], format: { tags: { make: "SONY", empty: null } } },
      L: 2, R: 0, kind: "slog3", confidence: "low",
    },
    {
      name: "tags count with their key, stream before format",
      doc: { streams: [{ codec_type: "video", tags: { pictureprofile: 10 } }] },
      L: 2, R: 0, kind: "slog3", confidence: "low",
    },
    {
      name: "only the first video stream counts",
      doc: { streams: [{ codec_type: "audio", color_transfer: "bt709" }, "junk", { codec_type: "video", color_space: "bt709" }, { codec_type: "video", color_transfer: "log" }] },
      L: 0, R: 1, kind: "unknown", confidence: "low",
    },
    { name: "a document that is not an object", doc: [1, 2], L: 0, R: 0, kind: "unknown", confidence: "low" },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const path = c.path ?? neutralPath;
      expect(colourScores(colourEvidence(c.doc, path))).toEqual({ log: c.L, standard: c.R });
      const verdict = analyseProbeOutput({ code: 0, stdout: JSON.stringify(c.doc), stderr: "" }, path);
      expect([verdict.kind, verdict.confidence]).toEqual([c.kind, c.confidence]);
      expect(verdict.suggestedSlog3).toBe(c.kind !== "standard");
    });
  }

  it("falls back on a failed run or text that is not JSON; scores the path on empty output", () => {
    expect(analyseProbeOutput({ code: 1, stdout: "{}", stderr: "boom" }, "/v/clip_slog3.mov")).toEqual(defaultColourAnalysis);
    expect(analyseProbeOutput({ code: 0, stdout: "not json", stderr: "" }, "/v/clip_slog3.mov")).toEqual(defaultColourAnalysis);
    expect(analyseProbeOutput({ code: 0, stdout: "", stderr: "" }, "/v/clip_slog3.mov").kind).toBe("slog3");
  });

  it("runs ffprobe on the first video stream and rejects only when the command does", async () => {
    const native = new FakeNative().on("exec_media_cli", () => ({ code: 0, stdout: JSON.stringify(videoStream({ color_transfer: "bt709", color_primaries: "bt709", color_space: "bt709" })), stderr: "" }));
    const verdict = await ColourProfileDetection(native, "/usr/bin/ffprobe", "/v/a.mp4");
    expect(verdict.label).toBe("El vídeo parece estar en Rec.709 o ya corregido.");
    expect(native.calls[0].args).toEqual({
      program: "/usr/bin/ffprobe",
      args: ["-v", "error", "-print_format", "json", "-show_streams", "-show_format", "-select_streams", "v:0", "/v/a.mp4"],
    });
    native.on("exec_media_cli", () => {
      throw "program not allowed: probe";
    });
    await expect(ColourProfileDetection(native, "/x/probe", "/v/a.mp4")).rejects.toBe("program not allowed: probe");
  });
});
