// A native layer for the page's logic without a window: commands answered by handlers the test
// gives, an in-memory settings store, POSIX path operations, scripted dialog answers, and a record
// of every call.

import type { DragDropEvent, Native, OpenDialogOptions, SaveDialogOptions } from "../../src/native";
import type { Ctx } from "../../src/logic/context";
import { createStore } from "../../src/logic/store";

type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export class FakeNative implements Native {
  calls: Call[] = [];
  handlers = new Map<string, Handler>();
  settings = new Map<string, unknown>();
  saves = 0;
  dialogAnswers: Array<string | string[] | null> = [];
  dialogs: Array<OpenDialogOptions | SaveDialogOptions> = [];
  revealed: string[][] = [];
  revealError: string | null = null;
  home = "/home/editor";
  insideWindow = true;
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor(handlers: Record<string, Handler> = {}) {
    for (const [name, handler] of Object.entries(handlers)) this.handlers.set(name, handler);
  }

  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  // The commands called so far, by name, in order.
  commands(): string[] {
    return this.calls.map((c) => c.command);
  }

  inside = () => this.insideWindow;

  async invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ command, args });
    const handler = this.handlers.get(command);
    if (!handler) throw `Command ${command} not found`;
    return (await handler(args)) as T;
  }

  async listen<T>(event: string, handler: (payload: T) => void) {
    const set = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, set);
    const entry = (payload: unknown) => handler(payload as T);
    set.add(entry);
    return () => void set.delete(entry);
  }

  emit(event: string, payload: unknown): void {
    for (const handler of this.listeners.get(event) ?? []) handler(payload);
  }

  onDragDrop(handler: (event: DragDropEvent) => void) {
    return this.listen<DragDropEvent>("drag-drop", handler);
  }

  async openDialog(options: OpenDialogOptions) {
    this.dialogs.push(options);
    return this.dialogAnswers.shift() ?? null;
  }

  async saveDialog(options: SaveDialogOptions) {
    this.dialogs.push(options);
    const answer = this.dialogAnswers.shift() ?? null;
    return typeof answer === "string" ? answer : null;
  }

  async storeGet(_file: string, key: string) {
    return this.settings.get(key) ?? null;
  }

  async storeSet(_file: string, key: string, value: unknown) {
    this.settings.set(key, value);
  }

  async storeSave() {
    this.saves++;
  }

  async pathJoin(...parts: string[]) {
    return parts.join("/").replace(/\/+/g, "/");
  }

  async pathDirname(path: string) {
    const cut = path.lastIndexOf("/");
    return cut <= 0 ? (cut === 0 ? "/" : ".") : path.slice(0, cut);
  }

  async pathBasename(path: string) {
    return path.slice(path.lastIndexOf("/") + 1);
  }

  async homeDir() {
    return this.home;
  }

  async reveal(paths: string[]) {
    if (this.revealError !== null) throw this.revealError;
    this.revealed.push(paths);
  }
}

// exec_media_cli as the native side answers it: "-version" succeeds for the usable programs,
// and an ffprobe of a video answers the JSON the test gives for that path.
export function execMediaCli(usable: readonly string[], probes: Record<string, unknown> = {}): Handler {
  return (args) => {
    const program = String(args.program);
    const name = program.slice(program.lastIndexOf("/") + 1).toLowerCase();
    if (!["ffmpeg", "ffmpeg.exe", "ffprobe", "ffprobe.exe"].includes(name)) {
      throw `program not allowed: ${program.slice(program.lastIndexOf("/") + 1)}`;
    }
    const argv = args.args as string[];
    if (argv[0] === "-version") return { code: usable.includes(program) ? 0 : 1, stdout: "", stderr: "" };
    const input = argv[argv.length - 1];
    if (!usable.includes(program)) throw `failed to spawn ${program}: No such file or directory (os error 2)`;
    return { code: 0, stdout: JSON.stringify(probes[input] ?? {}), stderr: "" };
  };
}

export function fakeCtx(native: FakeNative = new FakeNative()): Ctx & { native: FakeNative } {
  return { store: createStore(), native };
}

// A promise the test settles by hand, to hold a command's answer back.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every pending promise chain run to its end.
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
}
