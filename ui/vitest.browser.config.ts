import { defineConfig } from "vitest/config";

// The embedded page in headless Chromium, talking to the real command layer through the test host.
// Every wait is generous (tests/browser/harness.ts sets the browser's): the suite must pass on a
// machine with two slow cores that is busy with other work.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    setupFiles: ["tests/browser/setup-page-errors.ts"],
    environment: "node",
    testTimeout: 600_000,
    hookTimeout: 300_000,
    expect: { poll: { timeout: 120_000 } },
    fileParallelism: false,
  },
});
