// File kinds by extension, batch selection, and the short names the page shows for paths.

import type { FileKind } from "./state";

// Tested in this order; the first kind that lists the extension wins.
export const kindExtensions: ReadonlyArray<readonly [FileKind, readonly string[]]> = [
  ["video", ["mp4", "mov", "mxf", "mts", "m2ts", "mkv", "avi", "webm", "mpg", "mpeg"]],
  ["audio", ["mp3", "wav", "aac", "m4a", "flac", "ogg", "oga", "opus", "wma", "aiff", "aif", "caf"]],
  ["pdf", ["pdf"]],
  ["image", ["png", "jpg", "jpeg", "webp", "gif", "bmp", "tiff", "tif", "heic", "heif", "avif"]],
];

// The open dialog's filter: video, audio, image and pdf extensions, in that order.
export const importDialogExtensions: string[] = (["video", "audio", "image", "pdf"] as const).flatMap(
  (kind) => kindExtensions.find(([k]) => k === kind)![1],
);

// The text after the last ".", lower-cased; none when the path has no dot at all.
export function extensionOf(path: string): string | null {
  const dot = path.lastIndexOf(".");
  return dot < 0 ? null : path.slice(dot + 1).toLowerCase();
}

export function fileKindOf(path: string): FileKind | null {
  const extension = extensionOf(path);
  if (extension === null) return null;
  for (const [kind, extensions] of kindExtensions) {
    if (extensions.includes(extension)) return kind;
  }
  return null;
}

export interface BatchSelection {
  paths: string[];
  kind: FileKind | null;
  skipped: number;
}

// One kind per batch: the first accepted path decides it; accepted paths of other kinds are
// counted as skipped, unaccepted ones are not counted at all.
export function selectBatch(entries: readonly unknown[]): BatchSelection {
  const accepted = entries.filter(
    (entry): entry is string =>
      typeof entry === "string" && entry.trim() !== "" && fileKindOf(entry) !== null,
  );
  if (accepted.length === 0) return { paths: [], kind: null, skipped: 0 };
  const kind = fileKindOf(accepted[0]);
  const paths = accepted.filter((path) => fileKindOf(path) === kind);
  return { paths, kind, skipped: accepted.length - paths.length };
}

// The last component after splitting at "/" or "\"; the whole path when that component is empty.
export function fileName(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? "";
  return last === "" ? path : last;
}

export function batchPreview(paths: readonly string[]): string {
  if (paths.length === 0) return "";
  if (paths.length === 1) return fileName(paths[0]);
  return `${paths.slice(0, 2).map(fileName).join(", ")}....`;
}
