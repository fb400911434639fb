// Fails when two folders of src/ import each other, directly or round a longer loop: each folder
// must be buildable on top of the ones it uses. Each file directly in src/ counts on its own (the
// entry sits there beside the shared readers); tests and the test support folder may reach
// anywhere and are left out.
import fs from 'node:fs';
import path from 'node:path';

const src = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../src');
const folderOf = (file) => {
  const rel = path.relative(src, file).split(path.sep);
  return rel.length > 1 ? rel[0] : rel[0].replace(/\.tsx?$/, '');
};

const files = [];
(function walk(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const at = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (at !== path.join(src, 'test')) walk(at);
    } else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name)) files.push(at);
  }
})(src);

// folder -> folder it imports -> one import that shows it
const edges = new Map();
const specifier = /(?:^|\s)(?:import|export)\s[^'"]*?from\s+['"](\.[^'"]+)['"]|import\(\s*['"](\.[^'"]+)['"]\s*\)|^import\s+['"](\.[^'"]+)['"]/gm;
for (const file of files) {
  const text = fs.readFileSync(file, 'utf8');
  for (const m of text.matchAll(specifier)) {
    const target = path.resolve(path.dirname(file), m[1] ?? m[2] ?? m[3]);
    const from = folderOf(file);
    const to = folderOf(target);
    if (from === to || !target.startsWith(src + path.sep)) continue;
    if (!edges.has(from)) edges.set(from, new Map());
    if (!edges.get(from).has(to)) edges.get(from).set(to, `${path.relative(src, file)} imports ${m[1] ?? m[2] ?? m[3]}`);
  }
}

// Depth-first search for a loop; each loop found is reported once by its folders.
const loops = new Set();
const reports = [];
const state = new Map();
const stack = [];
function visit(folder) {
  state.set(folder, 'open');
  stack.push(folder);
  for (const next of edges.get(folder)?.keys() ?? []) {
    if (state.get(next) === 'open') {
      const loop = stack.slice(stack.indexOf(next));
      const key = [...loop].sort().join(' ');
      if (!loops.has(key)) {
        loops.add(key);
        const steps = [...loop, next].slice(1).map((to, i) => `  ${edges.get(loop[i]).get(to)}`);
        reports.push(`${[...loop, next].join(' -> ')}\n${steps.join('\n')}`);
      }
    } else if (!state.has(next)) visit(next);
  }
  stack.pop();
  state.set(folder, 'done');
}
for (const folder of [...edges.keys()].sort()) if (!state.has(folder)) visit(folder);

if (reports.length) {
  console.error(`folder-imports: folders import each other:\n${reports.join('\n')}`);
  process.exit(1);
}
console.log(`folder-imports: ${edges.size} folders, no loop`);
