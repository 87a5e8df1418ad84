// Fails the build unless the built page is exactly the five files the
// embedded table serves, with fingerprinted asset names, and the document
// holds no inline script or style (the policy would refuse them).
//   node check-dist.mjs <dist dir>
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative, sep } from "node:path";

const dist = process.argv[2];
if (!dist) throw new Error("usage: check-dist.mjs <dist>");

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = join(dir, name);
    return statSync(full).isDirectory() ? walk(full) : [relative(dist, full).split(sep).join("/")];
  });
}

const expected = [
  /^index\.html$/,
  /^assets\/index-[\w-]{8}\.js$/,
  /^assets\/index-[\w-]{8}\.css$/,
  /^assets\/Geist-Variable-[\w-]{8}\.woff2$/,
  /^assets\/avatar-[\w-]{8}\.png$/,
];
const files = walk(dist).sort();
const problems = [];
if (files.length !== expected.length) problems.push(`expected 5 files, found ${files.length}: ${files.join(", ")}`);
for (const pattern of expected) {
  if (!files.some((f) => pattern.test(f))) problems.push(`no file matches ${pattern}`);
}

const html = readFileSync(join(dist, "index.html"), "utf8");
for (const match of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
  if (!/\bsrc=/.test(match[1]) || match[2].trim() !== "") problems.push("index.html holds an inline script");
}
if (/<style\b/i.test(html)) problems.push("index.html holds an inline style element");
if (/\sstyle\s*=/i.test(html)) problems.push("index.html holds a style attribute");
if (/\son[a-z]+\s*=/i.test(html)) problems.push("index.html holds an inline event handler");
for (const ref of html.matchAll(/\b(?:src|href)="\/([^"]+)"/g)) {
  if (!files.includes(ref[1])) problems.push(`index.html names a file that is not built: /${ref[1]}`);
}

if (problems.length) {
  console.error(`check-dist: the built page is not what the program serves:\n  ${problems.join("\n  ")}`);
  process.exit(1);
}
