// Default output names: the source's folder and stem, the suffix " - QRX", the new extension.

import { audioFormats, imageFormats, videoContainers } from "./presets";

export const outputSuffix = " - QRX";

interface PathParts {
  folder: string; // trailing separator included
  name: string;
  stem: string;
}

export function splitPath(path: string): PathParts {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const folder = path.slice(0, cut + 1);
  const name = path.slice(cut + 1);
  const dot = name.lastIndexOf(".");
  // A dot that starts the name (".hidden") is not an extension separator.
  const stem = dot > 0 ? name.slice(0, dot) : name;
  return { folder, name, stem };
}

function withSuffix(inputPath: string, extension: string): string {
  const { folder, stem } = splitPath(inputPath);
  return `${folder}${stem}${outputSuffix}.${extension}`;
}

export const containerExtension = (container: string): string =>
  videoContainers.find((c) => c.id === container)?.extension ?? "mp4";
export const audioExtension = (format: string): string =>
  audioFormats.find((f) => f.id === format)?.extension ?? "m4a";
export const imageExtension = (format: string): string =>
  imageFormats.find((f) => f.id === format)?.extension ?? "jpg";

export const defaultVideoOutputPath = (inputPath: string, container: string): string =>
  withSuffix(inputPath, containerExtension(container));
export const defaultAudioOutputPath = (inputPath: string, format: string): string =>
  withSuffix(inputPath, audioExtension(format));
export const defaultImageOutputPath = (inputPath: string, format: string): string =>
  withSuffix(inputPath, imageExtension(format));
export const defaultLookbookOutputPath = (inputPath: string): string => withSuffix(inputPath, "zip");

// Replaces a final ".ext" (no ".", "/" or "\" inside it); otherwise appends one.
export function replaceOutputExtension(path: string, container: string): string {
  const extension = containerExtension(container);
  const match = /\.[^./\\]+$/.exec(path);
  return match ? `${path.slice(0, match.index)}.${extension}` : `${path}.${extension}`;
}

// A batch writes under the default names, with no save dialog to ask before replacing a file:
// a name that a file already has, that this run already wrote, or that a file of the batch still
// waiting its turn has (clip.mov and clip.mp4 both give "clip - QRX.mp4") gets " (2)", " (3)", …
// before its extension. The run's own names are compared without letter case, as the usual macOS
// volumes do; `exists` asks the file system about the others.
export async function freeOutputPath(
  candidate: string,
  claimed: Iterable<string>,
  exists: (path: string) => Promise<boolean>,
): Promise<string> {
  const taken = new Set(Array.from(claimed, (path) => path.toLowerCase()));
  const { folder, name, stem } = splitPath(candidate);
  const extension = name.slice(stem.length);
  for (let n = 1; ; n++) {
    const path = n === 1 ? candidate : `${folder}${stem} (${n})${extension}`;
    if (!taken.has(path.toLowerCase()) && !(await exists(path))) return path;
  }
}

export type RunAction = "video" | "audio" | "image" | "lookbook";

export function defaultOutputForAction(
  inputPath: string,
  action: RunAction,
  container: string,
  choices: { audioFormat: string; imageFormat: string },
): string {
  switch (action) {
    case "video":
      return defaultVideoOutputPath(inputPath, container);
    case "audio":
      return defaultAudioOutputPath(inputPath, choices.audioFormat);
    case "image":
      return defaultImageOutputPath(inputPath, choices.imageFormat);
    case "lookbook":
      return defaultLookbookOutputPath(inputPath);
  }
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

// One filter per save dialog; an id outside its table takes the first row's filter.
function filterFrom(rows: ReadonlyArray<{ id: string; label: string; extension: string }>, id: string): DialogFilter {
  const row = rows.find((r) => r.id === id) ?? rows[0];
  return { name: row.label, extensions: [row.extension] };
}

export const videoSaveFilter = (container: string): DialogFilter => filterFrom(videoContainers, container);
export const audioSaveFilter = (format: string): DialogFilter => filterFrom(audioFormats, format);
export const imageSaveFilter = (format: string): DialogFilter => filterFrom(imageFormats, format);
export const lookbookSaveFilter: DialogFilter = { name: "Lookbook Package", extensions: ["zip"] };
