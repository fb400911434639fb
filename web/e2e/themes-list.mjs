// The catalogue's theme ids, read from the page's own source so the tests follow it.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const source = readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'src', 'theme', 'themes.ts'), 'utf8');
export const themes = [...source.matchAll(/^ {2}theme\('([a-z-]+)'/gm)].map((m) => m[1]);
