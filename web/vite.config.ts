/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The files the bundle was made of (modules and copied assets such as fonts), listed in the output
// folder's file that QUORIN_BUNDLED_MODULES names: the build moves it out and writes a licence
// notice for every package among them.
function bundledModules(): Plugin {
  return {
    name: 'quorin-bundled-modules',
    apply: 'build',
    generateBundle(_, bundle) {
      const fileName = process.env.QUORIN_BUNDLED_MODULES;
      if (!fileName) return;
      const ids = new Set<string>();
      for (const out of Object.values(bundle)) for (const id of out.type === 'chunk' ? out.moduleIds : out.originalFileNames) ids.add(id);
      this.emitFile({ type: 'asset', fileName, source: JSON.stringify([...ids].sort(), null, 1) + '\n' });
    },
  };
}

// Every test file runs in Central European time, set before any worker starts: the statistics
// tests cross the change to summer time, and the time zone is one for the whole process, which
// the test threads share.
process.env.TZ = 'Europe/Berlin';

// Three pages, one per window; the program embeds the built files and serves them itself.
export default defineConfig({
  plugins: [react(), bundledModules()],
  base: '/',
  // Generous limits: a loaded machine must not turn a slow run into a failure. Threads start each
  // file's sandbox for less than processes do.
  test: { include: ['src/**/*.test.ts'], testTimeout: 60_000, pool: 'threads' },
  build: {
    target: 'es2022',
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: 'index.html',
        overlay: 'desktop-overlay.html',
        tray: 'desktop-tray.html',
      },
      // A script holding one character outside Latin-1 is kept by the engine as two bytes a
      // character, twice over (the loaded file and the compiled source); escaped, it is one byte.
      output: { charset: 'ascii' },
    },
  },
});
