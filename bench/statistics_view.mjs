// The main window's statistics in Debian's chromium, over a month of generated dictations (500, and
// 10,000 for the goal): the time from the saved recordings list arriving to the first frame with
// the figures on screen, at the view's default period of 7 days (goal with 10,000: under 200 ms),
// and the frame times while the view scrolls once the processing measurements are in. Run by
// bench_statistics_view; QUORIN_BENCH_ROWS runs one count only.
import { createRequire } from 'node:module';
import path from 'node:path';

const web = process.env.QUORIN_WEB_DIR;
const require = createRequire(path.join(web, 'package.json'));
const { startPages } = await import(path.join(web, 'e2e', 'server.mjs'));
const { seedStatistics } = await import(path.join(web, 'e2e', 'fixtures.mjs'));
require.resolve('playwright-core');

const counts = process.env.QUORIN_BENCH_ROWS ? [Number(process.env.QUORIN_BENCH_ROWS)] : [500, 10_000];
const { server, browser } = await startPages();
const row = (count, name, value, unit) => console.log(`${`StatisticsView/${count}/${name}`.padEnd(44)} ${value.toFixed(1).padStart(10)} ${unit}`);

for (const count of counts) {
  const page = await browser.newPage({ viewport: { width: 1120, height: 760 } });
  await page.addInitScript((c) => {
    window.__testConfig = c;
    // The first animation frame after the figures of the loaded history are drawn.
    new MutationObserver((_, observer) => {
      if (!document.querySelector('.statistics:not([data-loading]) .stat-tile')) return;
      observer.disconnect();
      requestAnimationFrame(() => (window.__firstFigures = performance.now()));
    }).observe(document, { childList: true, subtree: true, attributes: true });
  }, seedStatistics(server, count));
  await page.addInitScript({ path: path.join(web, 'e2e', 'shell.js') });
  await page.goto(`${server.url}/index.html?tab=statistics`);
  await page.waitForFunction(() => window.__firstFigures !== undefined, null, { timeout: 120_000 });
  const firstRender = await page.evaluate(() => window.__firstFigures - Math.max(...window.__test.calls.filter((c) => c.command === 'capture_list').map((c) => c.at)));

  // Scrolling is measured once the page has read every processing measurement and gone quiet.
  let before = -1;
  for (let quiet = 0; quiet < 3; ) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    const now = server.requests;
    quiet = now === before ? quiet + 1 : 0;
    before = now;
  }
  const frames = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const view = document.querySelector('.statistics');
        const range = view.scrollHeight - view.clientHeight;
        const deltas = [];
        let last = performance.now();
        const step = (t) => {
          deltas.push(t - last);
          last = t;
          // Down and back up again, so every frame moves.
          const at = (deltas.length * 60) % (2 * range);
          view.scrollTop = at < range ? at : 2 * range - at;
          if (deltas.length < 240) requestAnimationFrame(step);
          else resolve(deltas.slice(2));
        };
        requestAnimationFrame(step);
      }),
  );
  frames.sort((a, b) => a - b);
  row(count, 'first_render', firstRender, 'ms');
  row(count, 'scroll_frame_p95', frames[Math.floor(frames.length * 0.95)], 'ms');
  row(count, 'scroll_frame_max', frames.at(-1), 'ms');
  row(count, 'scroll_frames_over_16.7ms', frames.filter((f) => f > 16.7).length, 'frames');
  await page.close();
}
await browser.close();
await server.close();
