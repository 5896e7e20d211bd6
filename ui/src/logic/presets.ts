// The preset tables that the export screens offer; their ids are what the export commands receive.

export interface Choice {
  id: string;
  label: string;
}

export const audioBitratePresets = [
  { id: "128", label: "128 kbps", kbps: 128 },
  { id: "192", label: "192 kbps", kbps: 192 },
  { id: "256", label: "256 kbps", kbps: 256 },
  { id: "320", label: "320 kbps", kbps: 320 },
] as const;

export const videoBitratePresets = [
  { id: "droplet", label: "Droplet (50 Mbps)", hint: "Igual que TINTORA Compressor: HEVC 422 10-bit a 50 Mbps" },
  { id: "original", label: "Original", hint: "Mismo bitrate que el archivo de entrada" },
  { id: "muy_alta", label: "Muy alta (100 Mbps)", hint: "Máxima calidad HEVC (H.265) con tope fijo" },
  { id: "alta", label: "Alta (80 Mbps)", hint: "Ideal para 4K o entrega premium" },
  { id: "cincuenta", label: "50 Mbps", hint: "HEVC 10-bit alto bitrate" },
  { id: "media", label: "Media (35 Mbps)", hint: "Equilibrio calidad / tamaño" },
  { id: "moderada", label: "Moderada (25 Mbps)", hint: "1080p o material más corto" },
  { id: "baja", label: "Baja (15 Mbps)", hint: "Previews o entrega ligera" },
  { id: "minima", label: "Mínima (8 Mbps)", hint: "Borrador o revisión rápida" },
  { id: "archivo", label: "Archivo (CRF 16)", hint: "HEVC (H.265) calidad variable; sin tope de bitrate" },
] as const;

export const videoBitratePresetsShort: readonly Choice[] = [
  { id: "original", label: "Original" },
  { id: "minima", label: "8 Mbps" },
  { id: "baja", label: "15 Mbps" },
  { id: "moderada", label: "25 Mbps" },
  { id: "media", label: "35 Mbps" },
  { id: "cincuenta", label: "50 Mbps" },
  { id: "alta", label: "80 Mbps" },
  { id: "muy_alta", label: "100 Mbps" },
];

export const videoResolutionPresets: readonly Choice[] = [
  { id: "original", label: "Original" },
  { id: "uhd_4k", label: "4K (3840×2160)" },
  { id: "fhd_1080", label: "1080p (1920×1080)" },
  { id: "web", label: "Web (1080p · 30 fps)" },
  { id: "hd_720", label: "720p (1280×720)" },
];

export const videoCodecOptions: readonly Choice[] = [
  { id: "hevc", label: "HEVC (H.265)" },
  { id: "h264", label: "H.264" },
];

export const videoContainers = [
  { id: "mp4", label: "MP4", extension: "mp4", hint: "Compatible con web, móvil y la mayoría de editores" },
  { id: "mov", label: "MOV (QuickTime)", extension: "mov", hint: "Contenedor QuickTime; habitual en flujo Apple / FCP" },
] as const;

export const audioFormats = [
  { id: "mp3", label: "MP3", extension: "mp3" },
  { id: "aac", label: "AAC (.m4a)", extension: "m4a" },
  { id: "wav", label: "WAV", extension: "wav" },
  { id: "flac", label: "FLAC", extension: "flac" },
] as const;

export const imageFormats = [
  { id: "jpeg", label: "JPEG", extension: "jpg" },
  { id: "png", label: "PNG", extension: "png" },
  { id: "webp", label: "WebP", extension: "webp" },
] as const;

export const imageQualityPresets = [
  { id: "100", label: "Máxima (100%)", quality: 100 },
  { id: "95", label: "Muy alta (95%)", quality: 95 },
  { id: "90", label: "Alta (90%)", quality: 90 },
  { id: "80", label: "Media (80%)", quality: 80 },
  { id: "70", label: "Baja (70%)", quality: 70 },
] as const;

export const imageResolutionPresets: readonly Choice[] = [
  { id: "original", label: "Original" },
  { id: "uhd_4k", label: "4K (3840×2160 máx.)" },
  { id: "fhd_1080", label: "1080p (1920×1080 máx.)" },
  { id: "web", label: "Web (1920×1080 máx.)" },
  { id: "hd_720", label: "720p (1280×720 máx.)" },
];

export const lookbookQualityPresets: ReadonlyArray<{ id: string; label: string; quality: number | null }> = [
  { id: "original", label: "Original (imágenes del PDF)", quality: null },
  ...imageQualityPresets,
];

export const labelOf = (rows: readonly Choice[], id: string): string =>
  rows.find((row) => row.id === id)?.label ?? id;

export const audioKbps = (id: string): number =>
  audioBitratePresets.find((p) => p.id === id)?.kbps ?? 320;

export const imageQuality = (id: string): number =>
  imageQualityPresets.find((p) => p.id === id)?.quality ?? 90;

export const lookbookQuality = (id: string): { imageQuality: number; useOriginalImages: boolean } =>
  id === "original"
    ? { imageQuality: 95, useOriginalImages: true }
    : { imageQuality: lookbookQualityPresets.find((p) => p.id === id)?.quality ?? 95, useOriginalImages: false };
