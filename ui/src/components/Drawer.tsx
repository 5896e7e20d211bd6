// The options drawer: the components, the manual ffmpeg pick, the window option and the log. A
// modal dialog for the keyboard too (useDialogFocus).

import { useRef, type RefObject } from "react";
import { configureFfmpeg, toggleAlwaysOnTop } from "../logic/options";
import { installFromDrawer } from "../logic/setup";
import { ComponentStatusGroup } from "./ComponentStatusGroup";
import { useAppState, useCtx } from "./useAppState";
import { useDialogFocus } from "./useDialogFocus";

const drawerComponentIds = ["ffmpeg", "webp", "droplet", "compressor"];

// `menuButton` opens the drawer and takes the focus back when it closes.
export function Drawer({ menuButton }: { menuButton: RefObject<HTMLButtonElement | null> }) {
  const s = useAppState();
  return s.drawerOpen ? <DrawerPanel menuButton={menuButton} /> : null;
}

function DrawerPanel({ menuButton }: { menuButton: RefObject<HTMLButtonElement | null> }) {
  const ctx = useCtx();
  const s = useAppState();
  const panel = useRef<HTMLElement>(null);
  const close = () => ctx.store.set({ drawerOpen: false });
  useDialogFocus(panel, close, menuButton);
  const status = s.setupStatus;
  const components = status
    ? drawerComponentIds.flatMap((id) => status.components.filter((c) => c.id === id))
    : [];
  return (
    <div className="drawer-backdrop">
      <button type="button" className="drawer-backdrop-hit" aria-label="Cerrar menú" onClick={close} />
      <aside ref={panel} className="drawer" role="dialog" aria-modal="true" aria-label="Menú">
        <div className="drawer-head">
          <h2 className="drawer-title">Opciones</h2>
          <button type="button" className="icon-btn drawer-close" aria-label="Cerrar" onClick={close}>
            ×
          </button>
        </div>
        <section className="drawer-section drawer-section--components">
          {status ? (
            <ComponentStatusGroup title="App" items={components} />
          ) : (
            <p className="drawer-hint">Solo disponible en la app de escritorio.</p>
          )}
          {status && !status.allReady && (
            <button
              type="button"
              className="btn btn-block drawer-install-btn"
              disabled={s.busy || s.installing || !status.canAutoInstall}
              onClick={() => installFromDrawer(ctx)}
            >
              {s.installing ? "Instalando…" : "Instalar componentes…"}
            </button>
          )}
        </section>
        <section className="drawer-section">
          <button type="button" className="btn btn-block" disabled={s.busy} onClick={() => void configureFfmpeg(ctx)}>
            Configurar FFmpeg…
          </button>
          <div className="drawer-setup-group drawer-options">
            <label className="checkbox-row">
              <input
                type="checkbox"
                checked={s.alwaysOnTop}
                disabled={s.busy}
                onChange={() => void toggleAlwaysOnTop(ctx)}
              />
              <span>Mantener ventana encima</span>
            </label>
            <label className="checkbox-row">
              <input type="checkbox" checked={s.showLog} onChange={(e) => ctx.store.set({ showLog: e.target.checked })} />
              <span>Mostrar registro</span>
            </label>
          </div>
        </section>
        {s.showLog && <textarea className="log log-mini" rows={8} readOnly aria-label="Registro" value={s.logText} />}
      </aside>
    </div>
  );
}
