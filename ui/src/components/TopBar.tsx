import type { RefObject } from "react";
import { goBack } from "../logic/navigation";
import { hasInput } from "../logic/state";
import { ChevronIcon, MenuIcon } from "./Icons";
import { useAppState, useCtx } from "./useAppState";

// `menuButton` is the menu button's element: the drawer gives the focus back to it.
export function TopBar({ menuButton }: { menuButton: RefObject<HTMLButtonElement | null> }) {
  const ctx = useCtx();
  const s = useAppState();
  return (
    <div className="topbar">
      <div className="topbar-left">
        {hasInput(s) && (
          <button type="button" className="icon-btn" aria-label="Atrás" disabled={s.busy} onClick={() => goBack(ctx)}>
            <ChevronIcon />
          </button>
        )}
      </div>
      <div className="topbar-right">
        <button
          ref={menuButton}
          type="button"
          className="icon-btn"
          aria-label={s.drawerOpen ? "Cerrar menú" : "Abrir menú"}
          disabled={s.busy}
          onClick={() => ctx.store.set({ drawerOpen: !s.drawerOpen })}
        >
          <MenuIcon />
        </button>
      </div>
    </div>
  );
}
