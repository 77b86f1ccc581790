// Minifies a script for the site with terser (from Debian): local names shortened, dead code and
// whitespace gone; names a page looks up (globals) are kept.
// usage: node minify.mjs IN OUT
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { minify } = require("/usr/share/nodejs/terser");

const [input, output] = process.argv.slice(2);
if (!input || !output) {
  console.error("usage: node minify.mjs IN OUT");
  process.exit(2);
}
const result = await minify(readFileSync(input, "utf8"), { ecma: 2020, compress: { passes: 2 }, mangle: true });
writeFileSync(output, result.code);
