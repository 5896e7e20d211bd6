// The JSON records that native commands answer with, as the page reads them.

export interface MediaDimensions {
  width: number;
  height: number;
}

export interface ExecMediaResult {
  code: number;
  stdout: string;
  stderr: string;
}

export interface BundledMediaTools {
  ffmpeg: string;
  ffprobe: string;
  bundled: boolean;
}

export interface PdfDocumentProbe {
  id: string;
  title: string;
  pagesCount: number;
  width: number;
  height: number;
  aspectRatio: string;
  orientation: string;
}

export interface TintoraExportStatus {
  compressorReady: boolean;
  presetReady: boolean;
  dropletBundled: boolean;
  exportReady: boolean;
  compressorDetail: string;
  presetDetail: string;
}

export interface GyroflowStatus {
  installed: boolean;
  binaryPath: string | null;
  version: string | null;
  detail: string;
}

export interface GyroflowInputProbe {
  hasGyroHints: boolean;
  confidence: string;
  detail: string;
}

export interface SetupComponentStatus {
  id: string;
  label: string;
  ready: boolean;
  detail: string;
}

export interface SystemSetupStatus {
  allReady: boolean;
  coreReady: boolean;
  components: SetupComponentStatus[];
  canAutoInstall: boolean;
  installHint: string;
}

export interface ExportProgressPayload {
  pct: number;
  label: string;
}
