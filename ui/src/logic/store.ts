// The one store behind `App`: the state, a way to change it, and a counter of imports so that the
// late answers of probes started for an earlier import can be told apart and dropped.

import { initialState, type AppState } from "./state";

export type Patch = Partial<AppState> | ((s: AppState) => Partial<AppState>);

export interface Store {
  get(): AppState;
  set(patch: Patch): void;
  subscribe(listener: () => void): () => void;
  // Starts a new import generation (an import or a full reset) and returns its number.
  nextImport(): number;
  // True while no newer import or reset has started since `generation`.
  isCurrent(generation: number): boolean;
}

export function createStore(start: AppState = initialState()): Store {
  let state = start;
  let generation = 0;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(patch) {
      const change = typeof patch === "function" ? patch(state) : patch;
      state = { ...state, ...change };
      for (const listener of listeners) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    nextImport: () => ++generation,
    isCurrent: (g) => g === generation,
  };
}
