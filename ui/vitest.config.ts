import { defineConfig } from "vitest/config";

// The page's logic, run in Node against a fake native layer.
export default defineConfig({
  test: {
    include: ["tests/unit/**/*.test.ts"],
    environment: "node",
    testTimeout: 60_000, // a busy machine can hold a test up for seconds
  },
});
