// What the page starts when it opens, in this order and without waiting for each other: the LUT
// list, the setup status, the droplet engine status with the stored preference, the tool search
// behind the tool warning, the drag-and-drop subscription with the document guards, and the
// progress subscription. It also starts the watchers that follow the state.

import type { DragDropEvent, Unlisten } from "../native";
import type { Ctx } from "./context";
import { refreshEngineStatus } from "./engine";
import { importFiles } from "./importing";
import { loadLutSelection, lutLocations } from "./luts";
import { refreshToolWarning } from "./mediaTools";
import { batchedProgress } from "./progress";
import type { ExportProgressPayload } from "./records";
import { refreshSetupStatus } from "./setup";
import { watchStabilizers } from "./stabilization";

export function handleDragDrop(ctx: Ctx, event: DragDropEvent): void {
  switch (event.type) {
    case "enter":
      ctx.store.set({ dragActive: true });
      break;
    case "leave":
      ctx.store.set({ dragActive: false });
      break;
    case "drop":
      ctx.store.set({ dragActive: false });
      importFiles(ctx, event.paths ?? []); // ignored while busy
      break;
    case "over":
      break;
  }
}

// The browser's own handling would open a dropped file in place of the page.
function guardDocument(target: Document | undefined): Unlisten {
  if (!target) return () => {};
  const cancel = (e: Event) => e.preventDefault();
  target.addEventListener("dragover", cancel);
  target.addEventListener("drop", cancel);
  return () => {
    target.removeEventListener("dragover", cancel);
    target.removeEventListener("drop", cancel);
  };
}

// Runs `follow` on every change of the chosen value, starting from its current value.
export function watchValue<T>(ctx: Ctx, pick: (c: Ctx) => T, follow: (value: T) => void): Unlisten {
  let last = pick(ctx);
  return ctx.store.subscribe(() => {
    const value = pick(ctx);
    if (Object.is(value, last)) return;
    last = value;
    follow(value);
  });
}

// Starts everything; returns the function that stops it when the page goes away.
export function startPage(ctx: Ctx, doc: Document | undefined = globalThis.document): Unlisten {
  const stops: Unlisten[] = [];
  let stopped = false;
  const keep = (pending: Promise<Unlisten>) =>
    pending.then((stop) => (stopped ? stop() : stops.push(stop))).catch(() => {});

  // The LUT folder lies in the user's home folder: ask for it first, so that the LUT list is
  // still the first command to go out.
  const begin = async () => {
    const where = ctx.native.inside() ? await lutLocations(ctx.native).catch(() => null) : null;
    if (stopped) return;
    void loadLutSelection(ctx, where);
    void refreshSetupStatus(ctx);
    void refreshEngineStatus(ctx);
    void refreshToolWarning(ctx);
    if (!ctx.native.inside()) return;
    keep(ctx.native.onDragDrop((event) => handleDragDrop(ctx, event)));
    stops.push(guardDocument(doc));
    keep(
      ctx.native.listen<ExportProgressPayload>("export-progress", (payload) =>
        ctx.store.set((s) => ({ progress: batchedProgress(payload, s.batchProgress) })),
      ),
    );
  };
  void begin();

  stops.push(watchStabilizers(ctx));
  stops.push(watchValue(ctx, (c) => c.store.get().setupPanelVisible, () => void refreshToolWarning(ctx)));
  stops.push(
    watchValue(ctx, (c) => c.store.get().drawerOpen, (open) => {
      if (!open || !ctx.native.inside()) return;
      void refreshSetupStatus(ctx);
      void refreshEngineStatus(ctx);
    }),
  );

  return () => {
    stopped = true;
    for (const stop of stops.splice(0)) stop();
  };
}
