// The page's one way to the native side: commands, events, dialogs, the settings store, path
// operations and revealing files. Every other module takes a `Native` and so runs without a window
// (the tests hand in a fake). Outside the application window every operation does nothing and
// answers an empty value.

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type DragDropEvent =
  | { type: "enter"; paths: string[] }
  | { type: "over" }
  | { type: "leave" }
  | { type: "drop"; paths: string[] };

export type Unlisten = () => void;

export interface Native {
  // True when the page runs inside the application window.
  inside(): boolean;
  // Calls an application command; rejects with the command's error text.
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  // Subscribes to an application event ("export-progress").
  listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten>;
  // Subscribes to the window's file drag-and-drop events.
  onDragDrop(handler: (event: DragDropEvent) => void): Promise<Unlisten>;
  // Null when cancelled; a list with `multiple`.
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  // The settings store, loaded by file name for every operation.
  storeGet(file: string, key: string): Promise<unknown>;
  storeSet(file: string, key: string, value: unknown): Promise<void>;
  storeSave(file: string): Promise<void>;
  pathJoin(...parts: string[]): Promise<string>;
  pathDirname(path: string): Promise<string>;
  pathBasename(path: string): Promise<string>;
  // The current user's home folder.
  homeDir(): Promise<string>;
  // Shows the files in the desktop's file manager.
  reveal(paths: string[]): Promise<void>;
}

// ---- outside the window ----

const nothing = async () => {};

export const outsideNative: Native = {
  inside: () => false,
  invoke: async <T,>() => null as T,
  listen: async () => () => {},
  onDragDrop: async () => () => {},
  openDialog: async () => null,
  saveDialog: async () => null,
  storeGet: async () => undefined,
  storeSet: nothing,
  storeSave: nothing,
  pathJoin: async () => "",
  pathDirname: async () => "",
  pathBasename: async () => "",
  homeDir: async () => "",
  reveal: nothing,
};

// ---- inside the window ----

// What the shell installs into the page before its scripts run.
interface SolvaneBridge {
  inApp: boolean;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __SOLVANE__?: SolvaneBridge;
  }
}

interface DragDropPayload {
  type?: string;
  paths?: unknown;
}

function dragDropEvent(payload: DragDropPayload): DragDropEvent | null {
  const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p): p is string => typeof p === "string") : [];
  switch (payload?.type) {
    case "enter":
      return { type: "enter", paths };
    case "over":
      return { type: "over" };
    case "leave":
      return { type: "leave" };
    case "drop":
      return { type: "drop", paths };
    default:
      return null;
  }
}

function bridgeNative(bridge: SolvaneBridge): Native {
  const call = <T,>(command: string, args?: Record<string, unknown>) => bridge.invoke(command, args) as Promise<T>;
  const listen = async <T,>(event: string, handler: (payload: T) => void): Promise<Unlisten> =>
    bridge.listen(event, (payload) => handler(payload as T));
  return {
    inside: () => true,
    invoke: call,
    listen,
    onDragDrop: (handler) =>
      listen<DragDropPayload>("drag-drop", (payload) => {
        const event = dragDropEvent(payload);
        if (event) handler(event);
      }),
    openDialog: (options) => call("plugin:dialog|open", { ...options }),
    saveDialog: (options) => call("plugin:dialog|save", { ...options }),
    async storeGet(file, key) {
      await call("plugin:store|load", { path: file });
      return call("plugin:store|get", { path: file, key });
    },
    async storeSet(file, key, value) {
      await call("plugin:store|load", { path: file });
      await call("plugin:store|set", { path: file, key, value });
    },
    async storeSave(file) {
      await call("plugin:store|save", { path: file });
    },
    pathJoin: (...paths) => call("plugin:path|join", { paths }),
    pathDirname: (path) => call("plugin:path|dirname", { path }),
    pathBasename: (path) => call("plugin:path|basename", { path }),
    homeDir: () => call("plugin:path|resolve_directory", { directory: "home" }),
    async reveal(paths) {
      await call("plugin:opener|reveal_item_in_dir", { paths });
    },
  };
}

// The native layer of this page: the bridge's when the shell marked the page, else nothing.
export function windowNative(): Native {
  const bridge = typeof window !== "undefined" ? window.__SOLVANE__ : undefined;
  return bridge?.inApp === true ? bridgeNative(bridge) : outsideNative;
}
