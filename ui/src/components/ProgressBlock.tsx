import { percentText } from "../logic/progress";
import { progressVisible, type Progress } from "../logic/state";
import { useAppState } from "./useAppState";
import { useInSight } from "./useInSight";

export function ProgressBox({ progress }: { progress: Progress }) {
  return (
    <div className="progress">
      <div className="progress-top">
        <span className="progress-label">{progress.label}</span>
        <span className="progress-pct">{percentText(progress.pct)}</span>
      </div>
      <div className="progress-track">
        <div className="progress-bar" style={{ width: `${Math.min(100, progress.pct)}%` }} />
      </div>
    </div>
  );
}

export function ProgressBlock() {
  const s = useAppState();
  if (!progressVisible(s) || s.progress === null) return null;
  return <ShownProgress progress={s.progress} />;
}

// The run's bar, brought into sight once when it appears.
function ShownProgress({ progress }: { progress: Progress }) {
  const block = useInSight<HTMLDivElement>(null);
  return (
    <div ref={block}>
      <ProgressBox progress={progress} />
    </div>
  );
}
