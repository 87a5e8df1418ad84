/// <reference types="vite/client" />

declare const __KIV_DOWNLOAD_SITE__: string;
// The project's version, set by the build.
declare const __KIV_VERSION__: string;
