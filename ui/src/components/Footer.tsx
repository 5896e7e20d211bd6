import { footerKindLabel } from "../logic/badges";
import { batchPreview, fileName } from "../logic/files";
import { revealInputs } from "../logic/navigation";
import { hasInput, isBatch } from "../logic/state";
import { FolderIcon } from "./Icons";
import { useAppState, useCtx } from "./useAppState";

export function Footer() {
  const ctx = useCtx();
  const s = useAppState();
  if (hasInput(s)) {
    const names = s.batchPaths.map(fileName).join(", ");
    return (
      <footer className="phone-footer">
        <div className="home-path home-path--media">
          <span className="home-path-kind">{footerKindLabel(s)}</span>
          <div className="home-path-row">
            {isBatch(s) ? (
              <span className="home-path-ref batch-path-preview" title={names} aria-label={`Archivos en el lote: ${names}`}>
                {batchPreview(s.batchPaths)}
              </span>
            ) : (
              <span className="home-path-ref" title={s.inputPath ?? ""}>
                {fileName(s.inputPath ?? "")}
              </span>
            )}
            <button
              type="button"
              className="home-path-reveal-btn"
              aria-label="Mostrar en Finder"
              title="Mostrar en Finder"
              disabled={s.busy}
              onClick={() => void revealInputs(ctx)}
            >
              <FolderIcon />
            </button>
          </div>
        </div>
      </footer>
    );
  }
  return (
    <footer className="phone-footer">
      {!s.done && (
        <div className="app-footer">
          <div className="app-footer-text">S-Log3 Sony → Rec.709 con LUT .cube</div>
          <div className="app-footer-brand">Solvane Tools</div>
        </div>
      )}
    </footer>
  );
}
