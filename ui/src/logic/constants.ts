// Texts shared with the native side: keep them equal to its own.

// The Gyroflow web site, linked from the stabilization hints.
export const GYROFLOW_URL = "https://gyroflow.xyz";

// The build step that copies ffmpeg, ffprobe and the droplet into the application's resources.
export const PACKAGING_COMMAND = "scripts/package-runtime.sh";

// The settings file of the settings store, in the application's data folder.
export const SETTINGS_FILE = "settings.json";

export const APP_VERSION = "1.0";
