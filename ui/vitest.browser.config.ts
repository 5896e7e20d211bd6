import { defineConfig } from "vitest/config";

// The embedded page in headless Chromium, talking to the real command layer through the test host.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    setupFiles: ["tests/browser/setup-page-errors.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
