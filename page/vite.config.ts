import { defineConfig } from "vite";

// One document, one module script, one stylesheet; files are served from an
// embedded table, so nothing may be inlined.
export default defineConfig({
  build: {
    outDir: "dist",
    assetsDir: "assets",
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    target: "safari16",
    emptyOutDir: true,
    rollupOptions: {
      output: {
        // The single stylesheet is named after the entry, like the script.
        assetFileNames: (info) =>
          info.names?.some((n) => n.endsWith(".css"))
            ? "assets/index-[hash][extname]"
            : "assets/[name]-[hash][extname]",
      },
    },
  },
});
