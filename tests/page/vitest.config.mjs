// Unit tests of the page's rules; run from the page's build folder, where
// the sources sit in src/ and these tests in tests/.
import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

export default defineConfig({
  define: {
    __KIV_DOWNLOAD_SITE__: JSON.stringify("https://download.kiv.invalid/"),
    // Unlike the project's version, so a copy typed into the page shows.
    __KIV_VERSION__: JSON.stringify("9.8.7"),
  },
  resolve: { alias: { "@page": resolve(process.cwd(), "src") } },
  test: {
    root: process.cwd(),
    environment: "happy-dom",
    include: ["tests/unit/**/*.test.ts"],
    // Under CTest nothing must wait for a terminal.
    watch: false,
    // Each test loads the whole page afresh; on two loaded cores that can
    // take far longer than vitest's 5 s default.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
