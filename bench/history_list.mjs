// The main window's history with 10,000 saved dictations in Debian's chromium: the time from the
// saved recordings list arriving to the first rows on screen, and the frame times while the list
// scrolls (goals: first render under 200 ms, no frame over 16 ms). Run by bench_history_list.
import { createRequire } from 'node:module';
import path from 'node:path';

const web = process.env.QUORIN_WEB_DIR;
const require = createRequire(path.join(web, 'package.json'));
const { startPages } = await import(path.join(web, 'e2e', 'server.mjs'));
const { seed } = await import(path.join(web, 'e2e', 'fixtures.mjs'));
require.resolve('playwright-core');

const count = Number(process.env.QUORIN_BENCH_ROWS ?? 10_000);
const { server, browser } = await startPages();
const page = await browser.newPage({ viewport: { width: 1120, height: 760 } });
await page.addInitScript((c) => {
  window.__testConfig = c;
  // The first animation frame after a history row exists.
  new MutationObserver((_, observer) => {
    if (!document.querySelector('.history-row')) return;
    observer.disconnect();
    requestAnimationFrame(() => (window.__firstRow = performance.now()));
  }).observe(document, { childList: true, subtree: true });
}, seed(server, count));
await page.addInitScript({ path: path.join(web, 'e2e', 'shell.js') });
await page.goto(`${server.url}/index.html`);
await page.waitForFunction(() => window.__firstRow !== undefined, null, { timeout: 120_000 });
const firstRender = await page.evaluate(() => window.__firstRow - Math.max(...window.__test.calls.filter((c) => c.command === 'capture_list').map((c) => c.at)));

// Scrolling is measured once the page has read every mode result and gone quiet.
const reads = () => server.requests ?? 0;
let before = -1;
for (let quiet = 0; quiet < 3; ) {
  await new Promise((resolve) => setTimeout(resolve, 500));
  const now = reads();
  quiet = now === before ? quiet + 1 : 0;
  before = now;
}
const frames = await page.evaluate(
  () =>
    new Promise((resolve) => {
      const list = document.querySelector('.history-scroll');
      const deltas = [];
      let last = performance.now();
      const step = (t) => {
        deltas.push(t - last);
        last = t;
        list.scrollTop += 140;
        if (deltas.length < 240) requestAnimationFrame(step);
        else resolve(deltas.slice(2));
      };
      requestAnimationFrame(step);
    }),
);
frames.sort((a, b) => a - b);
const p95 = frames[Math.floor(frames.length * 0.95)];
const row = (name, value, unit) => console.log(`${`HistoryList/${count}/${name}`.padEnd(44)} ${value.toFixed(1).padStart(10)} ${unit}`);
row('first_render', firstRender, 'ms');
row('scroll_frame_p95', p95, 'ms');
row('scroll_frame_max', frames.at(-1), 'ms');
row('scroll_frames_over_16.7ms', frames.filter((f) => f > 16.7).length, 'frames');
await browser.close();
await server.close();
