// The home card: one step at a time, in a fixed order of blocks.

import { useEffect, useRef } from "react";
import { analysingMessage, openImportDialog } from "../logic/importing";
import { continueSetup, installComponents, refreshSetupStatus } from "../logic/setup";
import {
  analysisMessageShown,
  audioScreen,
  engineScreen,
  hasInput,
  imageScreen,
  lookbookScreen,
  videoExportScreen,
} from "../logic/state";
import { DoneActions } from "./DoneActions";
import { ProgressBlock } from "./ProgressBlock";
import { AudioScreen } from "./screens/AudioScreen";
import { EngineScreen } from "./screens/EngineScreen";
import { ImageScreen } from "./screens/ImageScreen";
import { LookbookScreen } from "./screens/LookbookScreen";
import { VideoExportScreen } from "./screens/VideoExportScreen";
import { SetupPanel } from "./SetupPanel";
import { useAppState, useCtx } from "./useAppState";
import { useFocusOnArrival } from "./useFocusOnArrival";
import { useInSight } from "./useInSight";

export function HomeCard() {
  const ctx = useCtx();
  const s = useAppState();
  const setupShown = s.setupPanelVisible && s.setupStatus !== null;
  const warning = s.errorMessage ?? s.toolWarning;
  const pageShown = useRef(false);
  useEffect(() => {
    pageShown.current = true;
  }, []);
  return (
    <div className="home-card">
      {setupShown && (
        <SetupPanel
          status={s.setupStatus!}
          installing={s.installing}
          installError={s.installError}
          progress={s.progress}
          onInstall={() => void installComponents(ctx)}
          onRecheck={() => void refreshSetupStatus(ctx)}
          onContinue={() => void continueSetup(ctx)}
        />
      )}
      {!setupShown && !hasInput(s) && !s.done && (
        <ImportButton disabled={s.busy} takesFocus={pageShown.current} onClick={() => void openImportDialog(ctx)} />
      )}
      {audioScreen(s) && <AudioScreen />}
      {lookbookScreen(s) && <LookbookScreen />}
      {imageScreen(s) && <ImageScreen />}
      {analysisMessageShown(s) && <p className="slog-detection-msg slog-detection-msg--probing">{analysingMessage}</p>}
      {engineScreen(s) && <EngineScreen />}
      {videoExportScreen(s) && <VideoExportScreen />}
      <DoneActions />
      <ProgressBlock />
      {warning !== null && <Warning text={warning} />}
    </div>
  );
}

// The home screen's one action. Back home (Back, "Convertir otro archivo", the setup panel's way
// on) the control the user pressed went away, and the focus comes here; as the page starts it
// takes none.
function ImportButton({ disabled, takesFocus, onClick }: { disabled: boolean; takesFocus: boolean; onClick(): void }) {
  const button = useFocusOnArrival<HTMLButtonElement>(takesFocus);
  return (
    <button ref={button} type="button" className="btn btn-primary home-import-btn" disabled={disabled} onClick={onClick}>
      Importar archivo(s)…
    </button>
  );
}

// The warning line; a new warning below the fold of a small window is scrolled into sight.
function Warning({ text }: { text: string }) {
  const line = useInSight<HTMLParagraphElement>(text);
  return (
    <p ref={line} className="warn" role="alert">
      {text}
    </p>
  );
}
