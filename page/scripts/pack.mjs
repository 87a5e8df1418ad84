// How the program stores each page file: Brotli at quality 11, in the mode
// that fits the file. Shared by the embedding step and the size budget.
import { brotliCompressSync, constants } from "node:zlib";

function brotliMode(path) {
  if (path.endsWith(".woff2")) return constants.BROTLI_MODE_FONT;
  if (/\.(html|js|css|svg|json|txt)$/.test(path)) return constants.BROTLI_MODE_TEXT;
  return constants.BROTLI_MODE_GENERIC;
}

export function packAsset(path, data) {
  return brotliCompressSync(data, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_MODE]: brotliMode(path),
      [constants.BROTLI_PARAM_SIZE_HINT]: data.length,
    },
  });
}
