// The first line of the audio, image and lookbook screens, and the footer's kind label.

import { extensionOf, fileName } from "./files";
import type { AppState, FileKind } from "./state";

function singleFileBadge(s: AppState, kindWord: string): string {
  const extension = (extensionOf(fileName(s.inputPath ?? "")) ?? "").toUpperCase();
  return `${extension} · ${kindWord}`;
}

export const audioBadge = (s: AppState): string =>
  s.batchPaths.length > 1 ? `${s.batchPaths.length} audios` : singleFileBadge(s, "audio");

export const imageBadge = (s: AppState): string =>
  s.batchPaths.length > 1 ? `${s.batchPaths.length} imágenes` : singleFileBadge(s, "imagen");

export function pdfBadge(s: AppState): string {
  if (s.batchPaths.length > 1) return `${s.batchPaths.length} PDFs`;
  const p = s.pdfProbe;
  if (!p) return "PDF";
  const pages = `${p.pagesCount} página${p.pagesCount === 1 ? "" : "s"}`;
  return `PDF · ${pages} · ${p.width}×${p.height} · ${p.aspectRatio} · ${p.orientation}`;
}

const batchKindWords: Record<FileKind, string> = { audio: "audios", image: "imágenes", pdf: "PDFs", video: "vídeos" };
const singleKindWords: Record<FileKind, string> = { audio: "Audio", image: "Imagen", pdf: "PDF", video: "Vídeo" };

export function footerKindLabel(s: AppState): string {
  if (!s.fileKind) return "";
  return s.batchPaths.length > 1 ? `${s.batchPaths.length} ${batchKindWords[s.fileKind]}` : singleKindWords[s.fileKind];
}
