// Drops the parts of an emscripten module's JavaScript that nothing calls: the runtime's file
// system, terminal, path and system-call objects come whole, with dozens of methods (lazy files,
// IndexedDB, chown, unmount...) that neither the program nor the page ever uses. A property goes
// when its name is used nowhere outside it in the module (as a property, of any object, or as a
// string) and not by the page's own script on the module's FS; its removal may free others, so
// this repeats until nothing changes. The module's FS_* exports (for emscripten's file
// packager, which the site does not use) go too. The file is rewritten in place.
// usage: node trim_glue.mjs MODULE_JS PAGE_SCRIPT
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";

// Debian's acorn, the parser emscripten itself runs on the module.
const require = createRequire(import.meta.url);
const acorn = require("/usr/share/nodejs/acorn");
const walk = require("/usr/share/nodejs/acorn-walk");

const [file, pageScript] = process.argv.slice(2);
if (!file || !pageScript) {
  console.error("usage: node trim_glue.mjs MODULE_JS PAGE_SCRIPT");
  process.exit(2);
}
const OBJECTS = ["FS", "MEMFS", "TTY", "PATH", "PATH_FS", "SYSCALLS"];
// What the page calls on the module's file system (m.FS.mkdir(...)).
const roots = new Set([...readFileSync(pageScript, "utf8").matchAll(/\bFS\.(\w+)/g)].map((m) => m[1]));

const name = (key) => (key.type === "Identifier" ? key.name : key.value);
let src = readFileSync(file, "utf8");
for (;;) {
  const ast = acorn.parse(src, { ecmaVersion: 2022 });
  const methods = [];  // the objects' properties: { object, key, start, end }
  const cuts = [];     // source ranges to remove
  walk.full(ast, (n) => {
    if (n.type === "VariableDeclarator" && OBJECTS.includes(n.id.name) && n.init?.type === "ObjectExpression")
      for (const p of n.init.properties) methods.push({ object: n.id.name, key: name(p.key), start: p.start, end: p.end });
    // Module["FS_createPath"] = FS.createPath;
    if (n.type === "ExpressionStatement" && n.expression.type === "AssignmentExpression" &&
        n.expression.left.type === "MemberExpression" && n.expression.left.object.name === "Module" &&
        /^FS_/.test(name(n.expression.left.property) ?? "") && n.expression.right.type === "MemberExpression" &&
        n.expression.right.object.name === "FS")
      cuts.push({ start: n.start, end: n.end });
  });
  // An object's property looked up by a computed name could be any of them: then nothing goes.
  let dynamic = false;
  const used = new Set(roots);
  const within = (pos) => methods.find((m) => pos >= m.start && pos < m.end);
  walk.full(ast, (n) => {
    if (n.type === "MemberExpression") {
      if (n.computed && n.property.type !== "Literal") {
        if (OBJECTS.includes(n.object.name)) dynamic = true;
        return;
      }
      const key = name(n.property);
      // A method's own name inside it (itself, or the same operation on a node or a stream)
      // does not keep it.
      if (within(n.start)?.key !== key) used.add(key);
    } else if (n.type === "Literal" && typeof n.value === "string" && within(n.start)?.key !== n.value) {
      used.add(n.value);
    }
  });
  if (dynamic) {
    console.error(`${file}: a computed property of the runtime's objects: left whole`);
    break;
  }
  for (const m of methods) if (!used.has(m.key)) cuts.push(m);
  if (!cuts.length) break;
  for (const c of cuts.sort((a, b) => b.start - a.start)) {
    let end = c.end;
    if (src[end] === "," || src[end] === ";") end++;
    src = src.slice(0, c.start) + src.slice(end);
  }
}
writeFileSync(file, src);
