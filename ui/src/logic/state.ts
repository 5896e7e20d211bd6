// The page's whole state, held by the root component `App` through one store. Every screen reads
// it and every operation changes it through `Store.set`.

import type { ColourAnalysis } from "./colour";
import type {
  GyroflowInputProbe,
  GyroflowStatus,
  MediaDimensions,
  PdfDocumentProbe,
  SystemSetupStatus,
  TintoraExportStatus,
} from "./records";

export type FileKind = "video" | "audio" | "image" | "pdf";
export type Action = "video" | "audio" | "image" | "lookbook";
export type VideoStep = "engine" | "export";
export type MediaTab = "video" | "audio";
export type ExportEngine = "tintora" | "ffmpeg";
export type StabilizerEngine = "gyroflow" | "vidstab";

export interface Progress {
  pct: number;
  label: string;
}

export interface BatchProgress {
  fileIndex: number;
  fileTotal: number;
}

export interface AppState {
  inputPath: string | null;
  batchPaths: string[];
  exportedPaths: string[];
  outputPath: string | null;
  batchProgress: BatchProgress;
  fileKind: FileKind | null;
  action: Action | null;
  videoStep: VideoStep | null;
  audioStep: "convert" | null;
  imageStep: "convert" | null;
  lookbookStep: "export" | null;
  mediaTab: MediaTab;
  busy: boolean;
  done: boolean;
  analysing: boolean;
  colourAnalysis: ColourAnalysis | null;
  needsLut: boolean;
  sourceResolution: MediaDimensions | null;
  sourceBitrateMbps: number | null;
  sourceImageSize: MediaDimensions | null;
  pdfProbe: PdfDocumentProbe | null;
  containerFormat: string;
  videoCodec: string;
  bitratePreset: string;
  resolutionPreset: string;
  audioFormat: string;
  audioBitrate: string;
  imageFormat: string;
  imageQuality: string;
  imageResolution: string;
  lookbookQuality: string;
  lutPath: string;
  exportEngine: ExportEngine;
  dropletReady: boolean;
  tintoraStatus: TintoraExportStatus | null;
  stabilizeEnabled: boolean;
  stabilizeEngine: StabilizerEngine;
  stabilizeStrength: string;
  vidstabSupported: boolean | null;
  gyroflowStatus: GyroflowStatus | null;
  gyroflowProbe: GyroflowInputProbe | null;
  progress: Progress | null;
  logText: string;
  showLog: boolean;
  drawerOpen: boolean;
  alwaysOnTop: boolean;
  dragActive: boolean;
  toolWarning: string | null;
  errorMessage: string | null;
  setupPanelVisible: boolean;
  setupStatus: SystemSetupStatus | null;
  installing: boolean;
  installError: string | null;
}

// The fields that `resetAll` restores, with their starting values.
export function resettableState(): Pick<
  AppState,
  | "inputPath" | "batchPaths" | "exportedPaths" | "outputPath" | "fileKind" | "action"
  | "videoStep" | "audioStep" | "imageStep" | "lookbookStep" | "mediaTab" | "done" | "analysing"
  | "colourAnalysis" | "needsLut" | "sourceResolution" | "sourceBitrateMbps" | "sourceImageSize"
  | "pdfProbe" | "containerFormat" | "videoCodec" | "bitratePreset" | "resolutionPreset"
  | "audioFormat" | "audioBitrate" | "imageFormat" | "imageQuality" | "imageResolution"
  | "lookbookQuality" | "progress" | "logText" | "showLog" | "drawerOpen" | "errorMessage"
> {
  return {
    inputPath: null,
    batchPaths: [],
    exportedPaths: [],
    outputPath: null,
    fileKind: null,
    action: null,
    videoStep: null,
    audioStep: null,
    imageStep: null,
    lookbookStep: null,
    mediaTab: "video",
    done: false,
    analysing: false,
    colourAnalysis: null,
    needsLut: true,
    sourceResolution: null,
    sourceBitrateMbps: null,
    sourceImageSize: null,
    pdfProbe: null,
    containerFormat: "mov",
    videoCodec: "hevc",
    bitratePreset: "droplet",
    resolutionPreset: "original",
    audioFormat: "aac",
    audioBitrate: "320",
    imageFormat: "webp",
    imageQuality: "95",
    imageResolution: "uhd_4k",
    lookbookQuality: "original",
    progress: null,
    logText: "",
    showLog: false,
    drawerOpen: false,
    errorMessage: null,
  };
}

// `lutPath` starts empty: the default LUT lies in the user's home folder, which only the
// native side can tell; the start-up LUT load fills it in.
export function initialState(): AppState {
  return {
    ...resettableState(),
    batchProgress: { fileIndex: 0, fileTotal: 1 },
    busy: false,
    lutPath: "",
    exportEngine: "tintora",
    dropletReady: false,
    tintoraStatus: null,
    stabilizeEnabled: false,
    stabilizeEngine: "gyroflow",
    stabilizeStrength: "medium",
    vidstabSupported: null,
    gyroflowStatus: null,
    gyroflowProbe: null,
    alwaysOnTop: false,
    dragActive: false,
    toolWarning: null,
    setupPanelVisible: false,
    setupStatus: null,
    installing: false,
    installError: null,
  };
}

// ---- derived values ----

export const hasInput = (s: AppState): boolean => s.inputPath !== null;
export const isBatch = (s: AppState): boolean => s.batchPaths.length > 1;

export function runPaths(s: AppState): string[] {
  if (s.batchPaths.length > 0) return s.batchPaths;
  return s.inputPath !== null ? [s.inputPath] : [];
}

export const standardVideo = (s: AppState): boolean =>
  !s.needsLut && s.colourAnalysis?.kind === "standard";

export const progressVisible = (s: AppState): boolean =>
  s.busy || (s.progress !== null && s.progress.pct < 100);

const onScreen = (s: AppState): boolean => hasInput(s) && !s.done;

export const audioScreen = (s: AppState): boolean =>
  onScreen(s) && s.action === "audio" && s.audioStep === "convert";
export const imageScreen = (s: AppState): boolean =>
  onScreen(s) && s.action === "image" && s.imageStep === "convert";
export const lookbookScreen = (s: AppState): boolean =>
  onScreen(s) && s.action === "lookbook" && s.lookbookStep === "export";
export const engineScreen = (s: AppState): boolean =>
  onScreen(s) && s.action === "video" && s.videoStep === "engine" && s.needsLut && !s.analysing;
export const videoExportScreen = (s: AppState): boolean =>
  onScreen(s) && s.action === "video" && s.videoStep === "export";
export const analysisMessageShown = (s: AppState): boolean =>
  onScreen(s) && s.analysing && s.action === "video";
