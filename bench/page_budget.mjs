// The shipped page's size budget: every file as the program stores it
// (Brotli, as embedded), against 150 KB in all and 60 KB for the script and
// the stylesheet together. Prints the figures; exits 1 when over budget.
//   node bench/page_budget.mjs <built page folder>
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative, sep } from "node:path";

import { packAsset } from "../page/scripts/pack.mjs";

const dist = process.argv[2];
if (!dist) throw new Error("usage: page_budget.mjs <dist>");
const KB = 1000;
const TOTAL_BUDGET = 150 * KB;
const CODE_BUDGET = 60 * KB;

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [full];
  });
}

let total = 0;
let code = 0;
console.log(`${"file".padEnd(44)} ${"bytes".padStart(9)} ${"stored".padStart(9)}`);
for (const full of walk(dist).sort()) {
  const key = "/" + relative(dist, full).split(sep).join("/");
  const data = readFileSync(full);
  const stored = packAsset(key, data).length;
  total += stored;
  if (/\.(js|css)$/.test(key)) code += stored;
  console.log(`${key.padEnd(44)} ${String(data.length).padStart(9)} ${String(stored).padStart(9)}`);
}
const line = (name, value, budget) =>
  `${name.padEnd(44)} ${String(value).padStart(9)} of ${budget} (${((100 * value) / budget).toFixed(1)}%)`;
console.log(line("stored, all five files", total, TOTAL_BUDGET));
console.log(line("stored, script and stylesheet", code, CODE_BUDGET));
if (total > TOTAL_BUDGET || code > CODE_BUDGET) {
  console.log("over budget");
  process.exit(1);
}
