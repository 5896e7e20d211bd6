import { resetAll, revealOutput } from "../logic/navigation";
import { useAppState, useCtx } from "./useAppState";
import { useFocusOnArrival } from "./useFocusOnArrival";

export function DoneActions() {
  const s = useAppState();
  if (!s.done || (s.outputPath === null && s.exportedPaths.length === 0)) return null;
  return <FinishedView />;
}

// Shown when a run has finished: the action button that started it is gone, so the focus goes
// to the first button here instead of falling to the page.
function FinishedView() {
  const ctx = useCtx();
  const s = useAppState();
  const view = useFocusOnArrival<HTMLDivElement>();
  const several = s.exportedPaths.length > 1;
  return (
    <div ref={view} className="home-action-stack">
      <button type="button" className="btn btn-primary btn-block" onClick={() => void revealOutput(ctx)}>
        {several ? `Mostrar último exportado (${s.exportedPaths.length})` : "Mostrar archivo exportado"}
      </button>
      <button type="button" className="home-muted-action-btn" disabled={s.busy} onClick={() => resetAll(ctx)}>
        {several ? "Convertir otros archivos" : "Convertir otro archivo"}
      </button>
    </div>
  );
}
