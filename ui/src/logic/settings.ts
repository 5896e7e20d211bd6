// The settings store "settings.json": loaded by name for every read and write, saved after
// every write.

import type { Native } from "../native";
import { SETTINGS_FILE } from "./constants";

export const settingsKeys = {
  ffmpegPath: "ffmpegPath",
  ffprobePath: "ffprobePath",
  slogExportEngine: "slogExportEngine",
  setupSkipped: "setupSkipped",
} as const;

export const readSetting = (native: Native, key: string): Promise<unknown> =>
  native.storeGet(SETTINGS_FILE, key);

export async function writeSettings(native: Native, values: Record<string, unknown>): Promise<void> {
  for (const [key, value] of Object.entries(values)) {
    await native.storeSet(SETTINGS_FILE, key, value);
  }
  await native.storeSave(SETTINGS_FILE);
}
