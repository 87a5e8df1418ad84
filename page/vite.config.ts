import { defineConfig, type Plugin } from "vite";

// The stored theme must be on the document before anything is painted, and
// the policy allows no inline script: the one module blocks rendering.
function renderBlockingScript(): Plugin {
  return {
    name: "render-blocking-script",
    transformIndexHtml: {
      order: "post",
      handler: (html) => html.replace('<script type="module"', '<script type="module" blocking="render"'),
    },
  };
}

const downloadHost = process.env.KIV_DOWNLOAD_HOST || "download.kiv.invalid";
// The version is written once, in the project's CMake file; its build sets this.
const version = process.env.KIV_VERSION;
if (!version) throw new Error("KIV_VERSION is not set: the page is built by the project's CMake build");

// One document, one module script, one stylesheet; files are served from an
// embedded table, so nothing may be inlined.
export default defineConfig({
  plugins: [renderBlockingScript()],
  define: {
    __KIV_DOWNLOAD_SITE__: JSON.stringify(`https://${downloadHost}/`),
    __KIV_VERSION__: JSON.stringify(version),
  },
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
        // The stylesheet is named after the entry, like the script; the one
        // font file after the face it carries.
        assetFileNames: (info) => {
          const names = info.names ?? [];
          if (names.some((n) => n.endsWith(".css"))) return "assets/index-[hash][extname]";
          if (names.some((n) => n.endsWith(".woff2"))) return "assets/Geist-Variable-[hash][extname]";
          return "assets/[name]-[hash][extname]";
        },
      },
    },
  },
});
