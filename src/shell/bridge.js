/*
 * The page's bridge to the native side of Solvane Tools.
 *
 * The shell installs this script into the application's page (top frame only) before any of the
 * page's own scripts run. The file is one function expression; whoever installs it calls it with
 * the transport:
 *
 *     <this file>(post)      post(requestText) -> Promise<replyText>
 *
 *   requestText  JSON.stringify({ cmd, args })
 *   replyText    JSON.stringify([true, value]) to resolve, JSON.stringify([false, error]) to reject
 *
 * In the application window `post` is the transport of bridge_transport.js, over WebKit's script
 * message handler "solvane". A test host in a plain browser installs the same file with its own
 * `post` (page.addInitScript with this text followed by "(request => window.yourBackend(request))"),
 * or provides `window.__SOLVANE__` with the same members by other means.
 *
 * The page itself comes from the executable's asset table (src/shell/assets.h, library
 * solvane_assets); build/solvane-asset-server serves the same table, with the same fallbacks and
 * media types, over HTTP on 127.0.0.1 for page tests in a browser.
 *
 * What the page gets: `window.__SOLVANE__`, a frozen object.
 *
 *   inApp: true
 *       The marker. The page runs inside the application window when
 *       `window.__SOLVANE__?.inApp === true`; otherwise its native operations do nothing.
 *
 *   invoke(cmd, args = {}) -> Promise
 *       Calls a native command with one JSON object and awaits its one answer: resolves with the
 *       answer's JSON value, rejects with the error value (a text for every command here).
 *       A name the native side does not know rejects with "Command {cmd} not found".
 *
 *   listen(event, handler) -> unlisten()
 *       handler(payload) runs for every delivery of `event` until unlisten() is called.
 *
 *   emit(event, payload)
 *       Delivers an event to this page's listeners; the native side delivers its events the same
 *       way (window.__SOLVANE__.emit(name, payload)), on the page's thread.
 *
 * Events the native side sends:
 *
 *   "export-progress"  { pct: number | null, label: string }
 *   "drag-drop"        { type: "enter", paths: string[], position: { x, y } }
 *                      { type: "over", position: { x, y } }
 *                      { type: "leave" }
 *                      { type: "drop", paths: string[], position: { x, y } }
 *                      Files dragged from outside over the window; positions are in CSS pixels
 *                      of the page. The shell keeps such drops away from the page's own DOM.
 *
 * Commands: the application's own 23 commands by their names ("get_system_setup_status",
 * "transcode_video_export", ...), always callable. Shell commands are named
 * "plugin:<plugin>|<command>" and pass the application's grants first; a command the grants do
 * not list is rejected with "<plugin>.<command> not allowed". Granted:
 *
 *   plugin:opener|open_url             { url }                       -> null
 *       http:, https:, mailto: and tel: addresses only, opened in the default application.
 *   plugin:opener|reveal_item_in_dir   { paths: string[] }           -> null
 *       Shows the files in the desktop's file manager.
 *   plugin:dialog|message              { message, title?, kind?: "info" | "warning" | "error" } -> null
 *   plugin:dialog|open                 { title?, multiple?, directory?, defaultPath?,
 *                                        filters?: [{ name, extensions: string[] }] }
 *                                      -> null when cancelled, a path, or a list with `multiple`
 *   plugin:dialog|save                 { title?, defaultPath?, filters? } -> null or a path
 *   plugin:store|load                  { path: "settings.json" }     -> null
 *   plugin:store|get_store             { path }                      -> true when loaded
 *   plugin:store|get                   { path, key }                 -> the value, null when absent
 *   plugin:store|set                   { path, key, value }          -> null
 *   plugin:store|has / delete          { path, key }                 -> boolean
 *   plugin:store|clear / reset / reload / save   { path }           -> null
 *   plugin:store|keys / values / entries / length { path }         -> list / list / [key, value] list / number
 *       Every operation loads the store first when it is not loaded; `save` writes the file
 *       atomically in the application's data folder. Nothing is written without `save`.
 *   plugin:path|join                   { paths: string[] }           -> string
 *   plugin:path|dirname / basename / extname / normalize  { path }  -> string
 *   plugin:path|is_absolute            { path }                      -> boolean
 *   plugin:path|resolve_directory      { directory: "home" | "appData" | "temp" } -> string
 *   plugin:fs|exists                   { path }                      -> boolean
 *   plugin:fs|mkdir                    { path, recursive? }          -> null
 *   plugin:fs|read_dir                 { path } -> [{ name, isDirectory, isFile, isSymlink }]
 *   plugin:fs|read_file                { path }       -> list of byte values (files up to 64 MiB)
 *   plugin:fs|read_text_file           { path }                      -> string
 *   plugin:fs|read_text_file_lines     { path }                      -> string[]
 *       File-system paths must lie inside the home folder, /Volumes or /Applications once
 *       "..", symbolic links and repeated separators are resolved.
 *   plugin:app|name / version / identifier                           -> string
 *   plugin:window|toggle_maximize                                    -> null
 *   plugin:window|inner_size -> { width, height }; is_maximized -> boolean; title -> string;
 *   plugin:window|scale_factor -> number; inner_position / outer_position -> { x, y };
 *   plugin:window|theme -> "light" | "dark"; get_all_windows -> ["main"]
 *   plugin:window|current_monitor / primary_monitor -> a monitor or null; available_monitors -> list
 *       monitor: { name, size: { width, height }, position: { x, y }, workArea: { position, size },
 *                  scaleFactor }
 *   plugin:event|emit                  { event, payload }            -> null
 *   plugin:event|emit_to               { target, event, payload }    -> null
 *       Delivered to this page's listeners; emit_to only for the target "main", { label: "main" }
 *       or { kind: "Any" }.
 *
 * Links: a primary-button click without Meta or Alt, on a link with target "_blank" or with
 * Control or Shift held on any link, whose address is http:, https:, mailto: or tel:, opens the
 * address in the default application instead of the window. The
 * window itself never leaves solvane://localhost: any other link the user follows opens outside
 * by the same rule, and every other way off the page is refused.
 */
(function installSolvaneBridge(post) {
  'use strict';
  if (window.__SOLVANE__) return;

  const listeners = new Map();

  function invoke(cmd, args) {
    let request;
    try {
      if (typeof cmd !== 'string') throw new TypeError('the command name must be a string');
      request = JSON.stringify({ cmd, args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    return Promise.resolve(post(request)).then((reply) => {
      const [resolved, value] = JSON.parse(reply);
      if (resolved) return value;
      throw value;
    });
  }

  function listen(event, handler) {
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Set()));
    const entry = (payload) => handler(payload);
    handlers.add(entry);
    return () => {
      handlers.delete(entry);
    };
  }

  function emit(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of Array.from(handlers)) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  const externalSchemes = ['http:', 'https:', 'mailto:', 'tel:'];

  function openLinkOutside(click) {
    if (click.defaultPrevented || click.button !== 0 || click.metaKey || click.altKey) return;
    const link = click.target instanceof Element ? click.target.closest('a[href]') : null;
    if (!link) return;
    if (link.target !== '_blank' && !click.ctrlKey && !click.shiftKey) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch {
      return;
    }
    if (!externalSchemes.includes(url.protocol)) return;
    click.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch((error) => console.error(error));
  }

  document.addEventListener('click', openLinkOutside);

  Object.defineProperty(window, '__SOLVANE__', {
    value: Object.freeze({ inApp: true, invoke, listen, emit }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})
