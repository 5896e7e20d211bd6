// The setup status that decides whether the first-run panel shows.

import { PACKAGING_COMMAND } from "./constants";
import { appendLog, errorText, type Ctx } from "./context";
import type { SystemSetupStatus } from "./records";
import { readSetting, settingsKeys, writeSettings } from "./settings";

export const setupToolWarningText = `No se encontró FFmpeg embebido. Compila con ${PACKAGING_COMMAND}.`;

export async function refreshSetupStatus(ctx: Ctx): Promise<void> {
  if (!ctx.native.inside()) return;
  let status: SystemSetupStatus | null;
  let skipped: boolean;
  try {
    status = await ctx.native.invoke<SystemSetupStatus>("get_system_setup_status");
    skipped = (await readSetting(ctx.native, settingsKeys.setupSkipped)) === true;
  } catch {
    return;
  }
  if (!status) return;
  ctx.store.set({
    setupStatus: status,
    setupPanelVisible: !status.coreReady && !skipped,
    toolWarning: status.coreReady ? null : setupToolWarningText,
  });
}

export async function continueSetup(ctx: Ctx): Promise<void> {
  // A store that cannot be written only means the panel comes back at the next start.
  await writeSettings(ctx.native, { [settingsKeys.setupSkipped]: true }).catch(() => {});
  ctx.store.set({ setupPanelVisible: false });
}

export const installIncompleteText = "No se completó la instalación. Instala FFmpeg con brew install ffmpeg.";
export const installProgressClearDelayMs = 2500;

// Runs the setup script; its "export-progress" events reach the bar through the page's listener.
export async function installComponents(ctx: Ctx): Promise<void> {
  if (!ctx.native.inside() || ctx.store.get().installing) return;
  ctx.store.set({ installing: true, installError: null, progress: { pct: 0, label: "Preparando instalación…" } });
  try {
    const status = await ctx.native.invoke<SystemSetupStatus>("run_system_setup");
    ctx.store.set({ setupStatus: status });
    if (status?.allReady) {
      ctx.store.set({ setupPanelVisible: false });
      await writeSettings(ctx.native, { [settingsKeys.setupSkipped]: true }).catch(() => {});
      appendLog(ctx, "Componentes instalados correctamente.");
    } else {
      ctx.store.set({ installError: installIncompleteText });
    }
  } catch (rejection) {
    ctx.store.set({ installError: errorText(rejection) });
  } finally {
    ctx.store.set({ installing: false });
    setTimeout(() => ctx.store.set({ progress: null }), installProgressClearDelayMs);
  }
}

// The drawer's "Instalar componentes…": closes the drawer, shows the setup panel, and installs
// where the status allows it.
export function installFromDrawer(ctx: Ctx): void {
  const status = ctx.store.get().setupStatus;
  ctx.store.set({ drawerOpen: false, setupPanelVisible: true });
  if (status?.canAutoInstall) void installComponents(ctx);
}
