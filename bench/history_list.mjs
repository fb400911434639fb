// The main window's history with 10,000 saved dictations in Debian's chromium: the time from the
// saved recordings list arriving to the first rows on screen, and the frames while the list scrolls
// (goals: first render under 200 ms, no frame over 16 ms). Run by bench_history_list.
import { createRequire } from 'node:module';
import path from 'node:path';

const web = process.env.QUORIN_WEB_DIR;
const require = createRequire(path.join(web, 'package.json'));
const { startPages } = await import(path.join(web, 'e2e', 'server.mjs'));
const { seed } = await import(path.join(web, 'e2e', 'fixtures.mjs'));
require.resolve('playwright-core');

const count = Number(process.env.QUORIN_BENCH_ROWS ?? 10_000);
// Frames are drawn as fast as the page can make them, not on a 60 Hz clock: an interval then is
// what a frame costs, which a vsync-paced interval (16.7 ms whatever the work) cannot show.
const { server, browser } = await startPages({ args: ['--disable-frame-rate-limit', '--disable-gpu-vsync'] });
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
// Each frame's interval, and its work on the page's thread: from the frame's start (the scroll
// events, this callback, style, layout and paint) to a message posted from it, which runs once the
// frame is drawn.
const { frames, work } = await page.evaluate(
  () =>
    new Promise((resolve) => {
      const list = document.querySelector('.history-scroll');
      const frames = [];
      const work = [];
      const channel = new MessageChannel();
      let start = 0;
      channel.port1.onmessage = () => work.push(performance.now() - start);
      let last = performance.now();
      const step = (t) => {
        frames.push(t - last);
        last = t;
        start = t;
        list.scrollTop += 140;
        channel.port2.postMessage(0);
        if (frames.length < 240) requestAnimationFrame(step);
        else setTimeout(() => resolve({ frames: frames.slice(2), work: work.slice(2) }), 100);
      };
      requestAnimationFrame(step);
    }),
);
const p95 = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length * 0.95)];
const row = (name, value, unit) => console.log(`${`HistoryList/${count}/${name}`.padEnd(44)} ${value.toFixed(1).padStart(10)} ${unit}`);
row('first_render', firstRender, 'ms');
row('scroll_frame_p95', p95(frames), 'ms');
row('scroll_frame_max', Math.max(...frames), 'ms');
// Frames that would miss a 60 Hz display's next refresh.
row('scroll_frames_late', frames.filter((f) => f > 1000 / 60).length, 'frames');
row('scroll_frame_work_p95', p95(work), 'ms');
row('scroll_frame_work_max', Math.max(...work), 'ms');
await browser.close();
await server.close();
