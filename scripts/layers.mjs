#!/usr/bin/env node
// Fails when a C++ include or a page import looks up the layer order, or when
// page modules import each other in a circle. Prints each offending line.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, normalize, relative } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");

// Lowest first; folders on one rank do not see each other.
const cppOrder = [
  ["common"],
  ["platform", "records"],
  ["shell"],
  ["storage"],
  ["core"],
  ["service"],
  ["lifecycle"],
  ["app"],
];
// The page: its core, then the screens, then the entry module.
const pageOrder = [["core"], ["screens"], ["main.ts"]];

function rankOf(order) {
  const ranks = new Map();
  order.forEach((names, rank) => names.forEach((name) => ranks.set(name, rank)));
  return ranks;
}

function filesUnder(dir, pattern) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) found.push(...filesUnder(path, pattern));
    else if (pattern.test(name)) found.push(path);
  }
  return found;
}

// An edge may only go to a lower rank, or stay inside its own folder.
function allowed(ranks, from, to) {
  if (from === to) return true;
  if (!ranks.has(from) || !ranks.has(to)) return false;
  return ranks.get(to) < ranks.get(from);
}

const faults = [];

function checkCpp() {
  const src = join(root, "src");
  const ranks = rankOf(cppOrder);
  for (const file of filesUnder(src, /\.(h|cpp)$/)) {
    const from = relative(src, file).split("/")[0];
    readFileSync(file, "utf8")
      .split("\n")
      .forEach((line, index) => {
        const match = /^\s*#\s*include\s+"([^"/]+)\//.exec(line);
        if (!match || allowed(ranks, from, match[1])) return;
        faults.push(`${relative(root, file)}:${index + 1}: ${from} includes ${match[1]}: ${line.trim()}`);
      });
  }
  for (const name of readdirSync(src)) {
    if (statSync(join(src, name)).isDirectory() && !ranks.has(name))
      faults.push(`src/${name}: a folder the layer order does not name`);
  }
}

function pageUnit(pageSrc, file) {
  return relative(pageSrc, file).split("/")[0];
}

function checkPage() {
  const pageSrc = join(root, "page", "src");
  const ranks = rankOf(pageOrder);
  const edges = new Map();
  for (const file of filesUnder(pageSrc, /\.ts$/)) {
    if (file.endsWith(".d.ts")) continue;
    const from = pageUnit(pageSrc, file);
    const targets = [];
    readFileSync(file, "utf8")
      .split("\n")
      .forEach((line, index) => {
        const match = /^\s*(?:import|export)\b.*\bfrom\s+"(\.[^"]*)"/.exec(line);
        if (!match) return;
        if (/\.[a-z]+(\?\w+)?$/.test(match[1])) return; // styles, texts and assets
        const target = normalize(join(dirname(file), match[1])) + ".ts";
        targets.push(target);
        const to = pageUnit(pageSrc, target);
        if (!allowed(ranks, from, to))
          faults.push(`${relative(root, file)}:${index + 1}: ${from} imports ${to}: ${line.trim()}`);
      });
    edges.set(file, targets);
  }
  // A circle of imports, even inside one folder, is a fault too.
  const state = new Map();
  const stack = [];
  const visit = (file) => {
    state.set(file, "open");
    stack.push(file);
    for (const next of edges.get(file) ?? []) {
      if (state.get(next) === "open") {
        const circle = stack.slice(stack.indexOf(next)).concat(next);
        faults.push(`page imports in a circle: ${circle.map((f) => relative(pageSrc, f)).join(" -> ")}`);
      } else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(file, "done");
  };
  for (const file of edges.keys()) if (!state.has(file)) visit(file);
}

checkCpp();
checkPage();
for (const fault of faults) console.log(fault);
if (faults.length > 0) {
  console.log(`layers: ${faults.length} edges go against the order`);
  process.exit(1);
}
console.log("layers: every include and import looks down");
