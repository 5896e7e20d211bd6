// The state and the context as the components read them.

import { createContext, useContext, useSyncExternalStore } from "react";
import type { Ctx } from "../logic/context";
import type { AppState } from "../logic/state";

const CtxContext = createContext<Ctx | null>(null);
export const CtxProvider = CtxContext.Provider;

export function useCtx(): Ctx {
  const ctx = useContext(CtxContext);
  if (!ctx) throw new Error("the page's context is missing");
  return ctx;
}

export function useAppState(): AppState {
  const { store } = useCtx();
  return useSyncExternalStore(store.subscribe, store.get, store.get); // also rendered to text in tests
}
