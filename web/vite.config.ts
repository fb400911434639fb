/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// Three pages, one per window; the program embeds the built files and serves them itself.
export default defineConfig({
  plugins: [react()],
  base: '/',
  // Generous limits: a loaded machine must not turn a slow run into a failure.
  test: { include: ['src/**/*.test.ts'], testTimeout: 60_000 },
  build: {
    target: 'es2022',
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        index: 'index.html',
        overlay: 'desktop-overlay.html',
        tray: 'desktop-tray.html',
      },
    },
  },
});
