import { percentText } from "../logic/progress";
import { progressVisible, type Progress } from "../logic/state";
import { useAppState } from "./useAppState";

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
  return <ProgressBox progress={s.progress} />;
}
