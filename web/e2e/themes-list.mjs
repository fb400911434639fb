// The catalogue's theme ids and names, read from the page's own source so the tests follow it.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const source = readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'src', 'theme', 'themes.ts'), 'utf8');
const catalogue = [...source.matchAll(/^ {2}theme\('([a-z-]+)', '([^']+)'/gm)];
export const themes = catalogue.map((m) => m[1]);
export const themeNames = Object.fromEntries(catalogue.map((m) => [m[1], m[2]]));
