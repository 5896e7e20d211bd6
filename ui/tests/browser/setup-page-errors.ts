// After every browser test: no page threw an uncaught error.
import { afterEach, expect } from "vitest";
import { takePageErrors } from "./harness";

afterEach(() => {
  expect(takePageErrors()).toEqual([]);
});
