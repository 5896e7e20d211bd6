// The LUT folder and its default LUT, both in the current user's home folder, found at run time.

import type { Native } from "../native";
import type { Ctx } from "./context";

export const lutFolderInHome = "Movies/Motion Templates.localized/Luts";
export const defaultLutFileName = "Slog3 (Cine)- Rec709.cube";
export const defaultLutLabel = "SLog3 (Cine) → Rec.709";

export interface LutEntry {
  path: string;
  label: string;
}

export interface LutLocations {
  defaultLutFolder: string;
  defaultLutPath: string;
}

function joinPosix(folder: string, name: string): string {
  return folder.endsWith("/") ? `${folder}${name}` : `${folder}/${name}`;
}

export async function lutLocations(native: Native): Promise<LutLocations> {
  const home = await native.homeDir();
  const defaultLutFolder = joinPosix(home, lutFolderInHome);
  return { defaultLutFolder, defaultLutPath: joinPosix(defaultLutFolder, defaultLutFileName) };
}

// The file name after the last "/", without a final ".cube" in any letter case.
export function lutLabel(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return name.replace(/\.cube$/i, "");
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

export async function listLuts(native: Native, where: LutLocations): Promise<LutEntry[]> {
  let answer: unknown;
  try {
    answer = await native.invoke<string[]>("list_cube_luts", { directory: where.defaultLutFolder });
  } catch {
    return [{ path: where.defaultLutPath, label: defaultLutLabel }];
  }
  const listed = Array.isArray(answer) ? answer.filter((p): p is string => typeof p === "string") : [];
  const paths: string[] = [];
  for (const path of [where.defaultLutPath, ...listed]) {
    if (path.trim() !== "" && !paths.includes(path)) paths.push(path);
  }
  return paths
    .map((path) => ({ path, label: lutLabel(path) }))
    .sort((a, b) => collator.compare(a.label, b.label));
}

// At start: the default LUT when the list holds it, else the first entry. Without a home folder
// there is no default LUT to offer; the LUT export then reports the missing file.
export async function loadLutSelection(ctx: Ctx, where: LutLocations | null): Promise<void> {
  if (!ctx.native.inside() || where === null) return;
  const luts = await listLuts(ctx.native, where);
  const chosen = luts.some((l) => l.path === where.defaultLutPath) ? where.defaultLutPath : luts[0]?.path;
  if (chosen) ctx.store.set({ lutPath: chosen });
}
