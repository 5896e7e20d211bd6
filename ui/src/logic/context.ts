// What every page operation works on: the store and the native layer.

import type { Native } from "../native";
import type { Store } from "./store";

export interface Ctx {
  store: Store;
  native: Native;
}

// A rejection as the user reads it: the native side rejects with its error text.
export function errorText(rejection: unknown): string {
  if (typeof rejection === "string") return rejection;
  if (rejection instanceof Error) return rejection.message;
  try {
    return JSON.stringify(rejection) ?? String(rejection);
  } catch {
    return String(rejection);
  }
}

// The on-screen log: the line alone when the log is empty, else after a line break.
export function appendLog(ctx: Ctx, line: string): void {
  ctx.store.set((s) => ({ logText: s.logText === "" ? line : `${s.logText}\n${line}` }));
}
