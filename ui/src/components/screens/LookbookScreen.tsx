// The lookbook screen; its presets and action follow the badge.
import { pdfBadge } from "../../logic/badges";
import { useAppState } from "../useAppState";
import { Badge } from "./Badge";

export function LookbookScreen() {
  const s = useAppState();
  return (
    <section className="export-screen" data-screen="lookbook">
      <Badge text={pdfBadge(s)} />
    </section>
  );
}
