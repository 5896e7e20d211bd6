// The audio screen; its presets and action follow the badge.
import { audioBadge } from "../../logic/badges";
import { useAppState } from "../useAppState";
import { Badge } from "./Badge";

export function AudioScreen() {
  const s = useAppState();
  return (
    <section className="export-screen" data-screen="audio">
      <Badge text={audioBadge(s)} />
    </section>
  );
}
