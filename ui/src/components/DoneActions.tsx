import { resetAll, revealOutput } from "../logic/navigation";
import { useAppState, useCtx } from "./useAppState";

export function DoneActions() {
  const ctx = useCtx();
  const s = useAppState();
  if (!s.done || (s.outputPath === null && s.exportedPaths.length === 0)) return null;
  const several = s.exportedPaths.length > 1;
  return (
    <div className="home-action-stack">
      <button type="button" className="btn btn-primary btn-block" onClick={() => void revealOutput(ctx)}>
        {several ? `Mostrar último exportado (${s.exportedPaths.length})` : "Mostrar archivo exportado"}
      </button>
      <button type="button" className="home-muted-action-btn" disabled={s.busy} onClick={() => resetAll(ctx)}>
        {several ? "Convertir otros archivos" : "Convertir otro archivo"}
      </button>
    </div>
  );
}
