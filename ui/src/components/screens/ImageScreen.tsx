// The image screen; its presets and action follow the badge.
import { imageBadge } from "../../logic/badges";
import { useAppState } from "../useAppState";
import { Badge } from "./Badge";

export function ImageScreen() {
  const s = useAppState();
  return (
    <section className="export-screen" data-screen="image">
      <Badge text={imageBadge(s)} />
    </section>
  );
}
