import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The build output in dist/ is what the executable embeds: one page, one script, one stylesheet
// and the logo. No source maps, no public copies beyond the logo.
export default defineConfig({
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 2048,
  },
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
});
