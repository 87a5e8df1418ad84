// Renders src/assets/avatar.svg into the page icon avatar.png (160 x 160,
// transparent corners) with the system's Chromium. Run by hand when the
// artwork changes; the PNG is committed.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const assets = fileURLToPath(new URL("../src/assets/", import.meta.url));
const svg = readFileSync(assets + "avatar.svg", "utf8");
const browser = await chromium.launch({
  executablePath: process.env.KIV_CHROMIUM || "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu"],
});
const page = await browser.newPage({ viewport: { width: 160, height: 160 } });
await page.setContent(`<html><body style="margin:0;background:transparent">${svg}</body></html>`);
await page.locator("svg").screenshot({ path: assets + "avatar.png", omitBackground: true });
await browser.close();
