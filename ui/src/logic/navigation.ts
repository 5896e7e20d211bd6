// Back, the full reset, and showing files in the file manager.

import { appendLog, errorText, type Ctx } from "./context";
import { audioScreen, imageScreen, lookbookScreen, resettableState, runPaths, type AppState } from "./state";

export function resetAll(ctx: Ctx): void {
  ctx.store.nextImport(); // answers still on their way belong to the import being reset
  ctx.store.set(resettableState());
}

function screenOfKind(s: AppState): Partial<AppState> {
  const none = { videoStep: null, audioStep: null, imageStep: null, lookbookStep: null } as const;
  switch (s.fileKind) {
    case "audio":
      return { ...none, action: "audio", audioStep: "convert" };
    case "image":
      return { ...none, action: "image", imageStep: "convert" };
    case "pdf":
      return { ...none, action: "lookbook", lookbookStep: "export" };
    case "video":
      return { ...none, action: "video", videoStep: "export" };
    default:
      return { ...none, action: null };
  }
}

export function goBack(ctx: Ctx): void {
  const s = ctx.store.get();
  if (s.busy) return;
  if (s.analysing) return resetAll(ctx);
  if (s.done) return ctx.store.set({ done: false, errorMessage: null, ...screenOfKind(s) });
  if (audioScreen(s) || imageScreen(s) || lookbookScreen(s)) return resetAll(ctx);
  if (s.action === "video" && s.videoStep === "export" && s.needsLut) {
    return ctx.store.set({ videoStep: "engine", errorMessage: null });
  }
  resetAll(ctx);
}

async function reveal(ctx: Ctx, paths: string[]): Promise<void> {
  if (paths.length === 0 || !ctx.native.inside()) return;
  try {
    await ctx.native.reveal(paths);
  } catch (rejection) {
    appendLog(ctx, `No se pudo abrir la ubicación: ${errorText(rejection)}`);
  }
}

export function revealInputs(ctx: Ctx): Promise<void> {
  if (ctx.store.get().busy) return Promise.resolve();
  return reveal(ctx, runPaths(ctx.store.get()));
}

export function revealOutput(ctx: Ctx): Promise<void> {
  const output = ctx.store.get().outputPath;
  return reveal(ctx, output === null ? [] : [output]);
}
