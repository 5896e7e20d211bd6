// Tells camera log footage (S-Log3) from standard video by scoring the first video stream's colour
// metadata, the stream and format tags and the file's path.

import type { Native } from "../native";
import type { ExecMediaResult } from "./records";

export type ColourKind = "slog3" | "standard" | "unknown";

export interface ColourAnalysis {
  kind: ColourKind;
  confidence: "high" | "low";
  label: string;
  suggestedSlog3: boolean;
}

export const defaultColourAnalysis: ColourAnalysis = {
  kind: "unknown",
  confidence: "low",
  label: "Sin perfil de color en metadatos; se aplicará conversión S-Log3.",
  suggestedSlog3: true,
};

export const needsLutConversion = (analysis: ColourAnalysis): boolean => analysis.kind !== "standard";

const logTransferHints = ["log", "log100", "log316", "smpte2084", "arib-std-b67"];
const logWords = ["s-log", "slog", "s_log", "s-gamut", "sgamut", "slog3", "s-log3", "pictureprofile", "pp10", "pp11", "sony"];
const standardWords = ["rec.709", "rec709", "bt.709", "hlg", "pq", "graded", "display"];

export interface ColourEvidence {
  transfer: string;
  primaries: string;
  space: string;
  tagText: string;
  pathText: string;
}

export interface ColourScores {
  log: number;
  standard: number;
}

type JsonObject = Record<string, unknown>;

const isObject = (value: unknown): value is JsonObject =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function asText(value: unknown): string {
  if (value === undefined || value === null) return "";
  return typeof value === "string" ? value : typeof value === "object" ? JSON.stringify(value) : String(value);
}

function tagEntries(owner: JsonObject | null): string[] {
  const tags = owner?.tags;
  if (!isObject(tags)) return [];
  return Object.entries(tags)
    .filter(([, value]) => value !== null)
    .map(([key, value]) => `${key}:${asText(value)}`);
}

// Reads the evidence out of ffprobe's JSON document (any non-object counts as empty).
export function colourEvidence(document: unknown, inputPath: string): ColourEvidence {
  const root = isObject(document) ? document : {};
  const streams = Array.isArray(root.streams) ? root.streams : [];
  const stream = (streams.find((s) => isObject(s) && s.codec_type === "video") as JsonObject | undefined) ?? null;
  const format = isObject(root.format) ? root.format : null;
  const field = (key: string) => asText(stream?.[key]).trim().toLowerCase();
  return {
    transfer: field("color_transfer"),
    primaries: field("color_primaries"),
    space: field("color_space"),
    tagText: [...tagEntries(stream), ...tagEntries(format)].join(" ").toLowerCase(),
    pathText: inputPath.toLowerCase(),
  };
}

// A word counts when the tags hold it as written, or the path holds it with its first
// `separator` removed ("s-log" sought in the path as "slog").
function wordScore(words: readonly string[], separator: string, e: ColourEvidence): number {
  return words.filter((w) => e.tagText.includes(w) || e.pathText.includes(w.replace(separator, ""))).length * 2;
}

export function colourScores(e: ColourEvidence): ColourScores {
  let log = 0;
  let standard = 0;
  if (e.transfer !== "" && logTransferHints.some((hint) => e.transfer.includes(hint))) log += 4;
  if (e.transfer === "bt709" || e.transfer === "iec61966-2-1") standard += 1;
  if (e.primaries === "bt2020" || e.primaries === "smpte432") log += 2;
  if (e.primaries === "bt709" && e.transfer === "bt709") standard += 2;
  if (e.space.includes("bt2020")) log += 1;
  if (e.space === "bt709") standard += 1;
  log += wordScore(logWords, "-", e);
  standard += wordScore(standardWords, ".", e);
  if (["slog", "s-log", "s_log"].some((w) => e.pathText.includes(w))) log += 2;
  if (e.pathText.includes("709") || e.pathText.includes("graded")) standard += 2;
  return { log, standard };
}

export function colourVerdict({ log: L, standard: R }: ColourScores): ColourAnalysis {
  if (L >= 4 && L > R + 1)
    return { kind: "slog3", confidence: "high", label: "El vídeo parece estar en S-Log3 (metadatos de log / Sony).", suggestedSlog3: true };
  if (R >= 4 && R > L + 1)
    return { kind: "standard", confidence: "high", label: "El vídeo parece estar en Rec.709 o ya corregido.", suggestedSlog3: false };
  if (L > R + 1)
    return { kind: "slog3", confidence: "low", label: "Posible S-Log3. Si el material es log de cámara, usa SLOG3.", suggestedSlog3: true };
  if (R > L + 1)
    return { kind: "standard", confidence: "low", label: "Posible vídeo estándar. Si no es log, elige conversión simple.", suggestedSlog3: false };
  return defaultColourAnalysis;
}

export function analyseProbeOutput(result: ExecMediaResult, inputPath: string): ColourAnalysis {
  if (result.code !== 0) return defaultColourAnalysis;
  let document: unknown;
  try {
    document = JSON.parse(result.stdout === "" ? "{}" : result.stdout);
  } catch {
    return defaultColourAnalysis;
  }
  return colourVerdict(colourScores(colourEvidence(document, inputPath)));
}

// Rejects only when the `exec_media_cli` call itself rejects; callers fall back.
export async function ColourProfileDetection(native: Native, ffprobePath: string, inputPath: string): Promise<ColourAnalysis> {
  const result = await native.invoke<ExecMediaResult>("exec_media_cli", {
    program: ffprobePath,
    args: ["-v", "error", "-print_format", "json", "-show_streams", "-show_format", "-select_streams", "v:0", inputPath],
  });
  if (!result) return defaultColourAnalysis;
  return analyseProbeOutput(result, inputPath);
}
