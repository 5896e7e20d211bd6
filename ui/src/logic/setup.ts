// The setup status that decides whether the first-run panel shows.

import { PACKAGING_COMMAND } from "./constants";
import type { Ctx } from "./context";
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
  try {
    await writeSettings(ctx.native, { [settingsKeys.setupSkipped]: true });
  } finally {
    ctx.store.set({ setupPanelVisible: false });
  }
}
