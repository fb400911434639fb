// The main window in Debian's chromium with saved dictations: the history and its keys, the
// transcript detail with audio, every theme at three widths, right-to-left Hebrew, reduced motion
// and an accessibility check of each view.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { swayDesktop } from './desktops.mjs';
import { seed, seedStatistics } from './fixtures.mjs';
import { checkAccessibility, chooseTheme, landed, openPage, startPages } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const shots = path.join(process.env.QUORIN_SCREENSHOTS ?? '/tmp', 'main-window');
mkdirSync(shots, { recursive: true });

let browser;
let server;
let page;

async function open(config = {}, { width = 1120, height = 760, theme = null, reducedMotion = false } = {}) {
  page = await openPage(browser, server.url, config, { viewport: { width, height }, theme, reducedMotion });
  return page;
}

const seeded = (count = 14, extra = {}) => seed(server, count, extra);
const rows = () => page.locator('.history-row');
const hit = (n) => rows().nth(n).locator('.row-hit');

const axe = (context) => checkAccessibility(page, context);

// Stops the dictation with its job held in transcription while `look` runs (unheld, the job can
// pass through to its result before the first look), then lets it reach its result.
async function stopAndLook(look) {
  server.state.holdJobs = true;
  try {
    await page.getByTestId('stop').click();
    await look();
  } finally {
    server.state.holdJobs = false;
  }
  await page.locator('.home[data-session=success]').waitFor();
}

before(async () => {
  ({ server, browser } = await startPages());
});
after(async () => {
  await browser?.close();
  await server?.close();
});
afterEach(async () => {
  if (page) assert.deepEqual(await page.evaluate(() => window.__test.violations), []);
  await page?.close();
  page = undefined;
  server.state.settings.ui_language = 'en';
  server.state.attempts = new Map();
});

test('the history lists saved dictations by day, filters them and moves with the arrow keys', async () => {
  await open(seeded());
  await rows().first().waitFor();
  const chips = page.getByRole('group', { name: 'Show' }).getByRole('button');
  // The Polished chip comes with the first mode results.
  await chips.filter({ hasText: 'Polished' }).waitFor();
  assert.deepEqual(await chips.allTextContents(), ['All', 'Needs attention3', 'Polished', 'Hebrew']);
  // A mode result arriving after the rows were laid out shows in its row.
  await rows().first().getByText('Please send the quarterly report to Dana before Friday.').waitFor();
  assert.equal(await page.locator('.history-row[data-row] .row-text[dir=rtl]').first().textContent(), 'צריך לקנות חלב, ביצים ולחם טרי בדרך הביתה.');
  // The failed seventh keeps its earlier text and offers a retry.
  const failed = page.locator('.history-row').filter({ hasText: 'Last attempt failed' }).first();
  await failed.getByRole('button', { name: 'Retry' }).waitFor();

  await chips.filter({ hasText: 'Hebrew' }).click();
  await page.waitForURL(/filter=hebrew/);
  for (const dir of await page.locator('.history-row .row-text').evaluateAll((els) => els.map((e) => e.dir))) assert.notEqual(dir, 'ltr');
  await chips.filter({ hasText: 'All' }).click();

  await page.getByLabel('Search dictations').fill('milk');
  await page.waitForURL(/q=milk/);
  assert.ok((await rows().count()) >= 1);
  await page.getByLabel('Search dictations').fill('no such words anywhere');
  await page.getByText('No saved dictation contains “no such words anywhere”.').waitFor();
  await page.getByLabel('Search dictations').fill('');

  // One row is reachable by Tab; arrows move and select.
  assert.equal(await page.locator('.row-hit[tabindex="0"]').count(), 1);
  await hit(0).focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.closest('[data-row]').dataset.row), await rows().nth(2).getAttribute('data-row'));
  assert.match(page.url(), new RegExp(`session=${await rows().nth(2).getAttribute('data-row')}`));
  await page.keyboard.press('End');
  await page.keyboard.press('Home');
  assert.equal(await rows().first().getAttribute('class'), 'history-row current');
  await axe('history and detail');
});

test('the detail shows the polished text with its changes, copies it and plays the audio with its waveform', async () => {
  await open(seeded());
  await rows().first().waitFor();
  await hit(0).click();
  const detail = page.getByRole('article', { name: 'Transcript' });
  await detail.getByRole('region', { name: 'Polished transcript' }).getByText('Please send the quarterly report').waitFor();
  await detail.getByRole('group', { name: 'Transcript version' }).waitFor();
  await detail.getByRole('button', { name: 'Show changes' }).click();
  await landed(() => detail.locator('del').allTextContents(), ['Removed', 'Remember to']);
  await landed(() => detail.locator('ins').allTextContents(), ['Added', 'Please']);
  await detail.getByText('Pasted into Text Editor 1.8 s after you stopped', { exact: false }).waitFor();
  await detail.getByText('· Polished by GPT-5 mini in 1.23 s', { exact: false }).waitFor();

  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await detail.getByRole('button', { name: 'Copy', exact: true }).click();
  await detail.getByRole('button', { name: 'Copied' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Please send the quarterly report to Dana before Friday.');

  const player = page.locator('.player');
  await player.and(page.locator('[data-decoded=true]')).waitFor();
  assert.ok((await player.locator('.player-wave i').evaluateAll((bars) => new Set(bars.map((b) => b.style.height)).size)) > 3, 'the waveform has shape');
  // The clip lasts 0.2 s: on a busy machine its Pause label can come and go between two looks,
  // so every label the button takes is kept.
  await player.locator('.player-toggle').evaluate((button) => {
    window.playerLabels = [];
    new MutationObserver(() => window.playerLabels.push(button.getAttribute('aria-label'))).observe(button, { attributeFilter: ['aria-label'] });
  });
  await page.getByRole('button', { name: 'Play saved audio' }).click();
  await page.waitForFunction(() => window.playerLabels.includes('Pause saved audio'));
  await page.getByRole('button', { name: 'Play saved audio' }).waitFor();
  await page.screenshot({ path: path.join(shots, 'detail-paper.png') });

  // Polishing again asks the service for the Email mode on this job.
  await detail.getByRole('button', { name: 'More actions' }).click();
  await page.getByRole('menuitem', { name: 'Save text…' }).waitFor();
  await page.keyboard.press('Escape');
  await detail.getByRole('button', { name: 'Polish again' }).click();
  await page.waitForFunction(() => true);
  await detail.getByRole('button', { name: 'Polish again' }).waitFor();
  assert.equal(server.state.processing.at(-1)?.profile_id, 'email');
});

test('every theme at 1120, 900 and 760 px: the page fits, and at 760 px Home shows one column', async () => {
  const config = seeded();
  const { themes } = await import(path.join(here, 'themes-list.mjs'));
  await open(config);
  for (const theme of themes) {
    await page.setViewportSize({ width: 1120, height: 760 });
    await page.evaluate((t) => localStorage.setItem('quorin-theme', t), theme);
    await page.reload();
    await rows().first().waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
    for (const width of [1120, 900, 760]) {
      await page.setViewportSize({ width, height: 760 });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const fit = await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
      assert.ok(fit, `${theme} at ${width} px overflows`);
      const columns = await page.evaluate(() => ['.history', '.reader'].filter((s) => getComputedStyle(document.querySelector(s)).display !== 'none').length);
      assert.equal(columns, width === 760 ? 1 : 2, `${theme} at ${width} px`);
      await page.screenshot({ path: path.join(shots, `${theme}-${width}.jpeg`), quality: 70, animations: 'disabled' });
      if (width === 1120) await axe(`history and detail in ${theme}`);
    }
  }
});

test('history rows keep their parts together: two whole lines of text, the meta line under it, right-to-left text at its start edge', async () => {
  const config = seeded(6);
  config.attempts[3].job.status.result.transcript.raw_text =
    'A long dictation that runs on well past two lines of the history column, so that its row must cut it after the second line and never show a third line cut through its letters.';
  config.attempts.splice(2, 1); // saved, not transcribed yet
  await open(config);
  // Rows can come before the page has read the settings that let a row offer Transcribe: measure
  // once one does.
  await rows().getByRole('button', { name: 'Transcribe', exact: true }).first().waitFor();
  const boxes = await page.locator('.history-row').evaluateAll((els) =>
    els.map((row) => {
      const box = (s) => row.querySelector(s)?.getBoundingClientRect().toJSON();
      const text = box('.row-text');
      const line = parseFloat(getComputedStyle(row.querySelector('.row-text')).lineHeight);
      return {
        text,
        line,
        meta: box('.row-meta'),
        link: box('.row-meta .link'),
        row: row.getBoundingClientRect().toJSON(),
        words: row.querySelector('.row-text').textContent,
      };
    }),
  );
  for (const b of boxes) {
    assert.ok(b.text.height <= 2 * b.line + 0.5, `at most two whole lines: ${b.words}`);
    if (b.meta) assert.ok(b.meta.top - b.text.bottom < 6, `the meta line follows its text: ${b.words}`);
    if (b.link) assert.ok(b.link.bottom <= b.row.bottom, 'the Transcribe link sits inside its row');
  }
  assert.ok(
    boxes.some((b) => b.link),
    'a row offers Transcribe',
  );
  // Right-to-left text ends at the row's right edge, where it starts.
  const rtl = page.locator('.history-row .row-text[dir=rtl]').first();
  const edge = await rtl.evaluate((p) => {
    const range = document.createRange();
    range.selectNodeContents(p);
    return { text: range.getBoundingClientRect().right, box: p.getBoundingClientRect().right };
  });
  assert.ok(Math.abs(edge.text - edge.box) < 2, `right-to-left text starts at the right edge (${edge.text} vs ${edge.box})`);
  // The language sits beside the time, not on a line of its own.
  assert.equal(await page.locator('.history-row .row-end .row-language').first().textContent(), 'EN');
});

test('the batch panel opens as a sheet over Home, plans a batch and compares its versions without ids; in Paper and Dark', async () => {
  for (const theme of ['paper', 'dark']) {
    server.state.batches = [];
    await open(seeded(4), { theme });
    await rows().first().waitFor();
    await page.getByText('Reprocess saved recordings').click();
    const sheet = page.getByRole('dialog', { name: 'Reprocess saved recordings' });
    await sheet.waitFor();
    const [sheetWidth, listWidth] = await page.evaluate(() =>
      [document.querySelector('.batch-sheet'), document.querySelector('.history')].map((e) => e.getBoundingClientRect().width),
    );
    assert.ok(sheetWidth > listWidth, 'the sheet is wider than the history column');
    await sheet.getByRole('checkbox').first().check();
    await sheet.getByRole('button', { name: 'Review batch plan (1)' }).click();
    const batch = sheet.getByRole('article', { name: /^Saved-audio transcription/ });
    await batch.getByText('Compare with the earlier result').click();
    await batch.getByText('The saved words, again 1.').waitFor();
    assert.doesNotMatch(await sheet.innerText(), /[0-9a-f]{8}-[0-9a-f]{4}-/, 'no internal id reaches the screen');
    assert.notEqual(
      await sheet.getByRole('button', { name: 'Review batch plan (1)' }).evaluate((b) => getComputedStyle(b).backgroundColor),
      'rgb(239, 239, 239)',
    );
    await page.screenshot({ path: path.join(shots, `batches-${theme}.png`) });
    // What the sheet covers is not in view while it is open.
    await checkAccessibility(page, `batch panel in ${theme}`, { within: '.batch-sheet' });
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'detached' });
    await page.close();
    page = undefined;
  }
});

test('a Hebrew interface reads right to left, in the Hebrew font', async () => {
  server.state.settings.ui_language = 'he';
  await open(seeded(), { theme: 'dark' });
  await page.locator('html[dir=rtl]').waitFor();
  await rows().nth(1).locator('.row-hit').click();
  const text = page.locator('.transcript[dir=rtl]');
  await text.waitFor();
  assert.equal(await text.getAttribute('lang'), 'he');
  assert.ok(await page.evaluate(async () => (await document.fonts.ready, document.fonts.check('19px Assistant', 'שלום'))));
  const { list, reader } = await page.evaluate(() => ({
    list: document.querySelector('.history').getBoundingClientRect().left,
    reader: document.querySelector('.reader').getBoundingClientRect().left,
  }));
  assert.ok(list > reader, 'the history sits on the right in a right-to-left page');
  await page.screenshot({ path: path.join(shots, 'rtl-dark.png') });
  await axe('right-to-left');
});

test('reduced motion stops smooth animation but keeps stepped progress moving', async () => {
  await open(seeded(3, { preferences: { recording: 'Ctrl+Shift+F9', toggle: true, reduced_motion: true } }));
  await page.locator('html[data-motion=reduced]').waitFor();
  await page.getByTestId('start').click();
  await page.locator('.home[data-session=capturing]').waitFor();
  const motion = await page.evaluate(() => ({
    ring: getComputedStyle(document.querySelector('.rec-dot')).animationName,
    dots: [...document.querySelectorAll('.liveness i')].map((d) => getComputedStyle(d).animationTimingFunction),
  }));
  assert.equal(motion.ring, 'none');
  await axe('live stage');
  await stopAndLook(async () => {
    await page.locator('.home[data-session=saving], .home[data-session=queued], .home[data-session=transcribing]').first().waitFor();
    await page.locator('.motion-steps i').first().waitFor();
    const steps = await page.evaluate(() =>
      [...document.querySelectorAll('.motion-steps i')].map((d) => `${getComputedStyle(d).animationName} ${getComputedStyle(d).animationTimingFunction}`),
    );
    for (const step of steps) assert.match(step, /^liveness steps\(8/);
  });
});

test('loops rest while nobody watches the window, and decorative ones while a dictation is under way', async () => {
  await open({ preferences: { recording: 'Ctrl+Shift+F9', toggle: true } });
  await page.getByRole('heading', { name: 'Speak anywhere. It’s typed.' }).waitFor();
  const animation = (selector) =>
    page.evaluate((s) => {
      const e = document.querySelector(s);
      if (!e) throw new Error('no element ' + s);
      return getComputedStyle(e).animationName;
    }, selector);
  const loops = () => page.evaluate(() => document.documentElement.dataset.loops);
  const bars = () => animation('.start-bars i');
  assert.deepEqual([await loops(), await bars()], ['all', 'idle-wave']);
  // The window loses focus and gets it back; the document is hidden (minimised, on another
  // workspace, closed to the tray) and shown again.
  const changes = [
    ['blur', () => window.dispatchEvent(new Event('blur')), 'none'],
    ['focus', () => window.dispatchEvent(new Event('focus')), 'idle-wave'],
    [
      'hidden',
      () => {
        Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      },
      'none',
    ],
    [
      'shown',
      () => {
        delete document.visibilityState;
        document.dispatchEvent(new Event('visibilitychange'));
      },
      'idle-wave',
    ],
  ];
  for (const [name, change, expected] of changes) {
    await page.evaluate(change);
    assert.equal(await bars(), expected, name);
  }

  await page.getByTestId('start').click();
  await page.locator('.home[data-session=capturing]').waitFor();
  assert.equal(await loops(), 'progress');
  assert.equal(await animation('.rec-dot'), 'none');
  await page.locator('.caret').waitFor(); // once the first provisional text is shown
  assert.equal(await animation('.caret'), 'none');
  await stopAndLook(async () => {
    await page.locator('.liveness i').first().waitFor();
    // Progress still moves in front of the user, and rests too once the window loses focus.
    assert.equal(await animation('.liveness i'), 'liveness');
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.equal(await animation('.liveness i'), 'none');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  });
  assert.equal(await loops(), 'all');
});

// Behind the application the user speaks into, the window's views catch up once a second; the
// dock still follows the capture at once, as the panel does.
test('while nobody watches the window the dock follows the capture as it records', async () => {
  await open({ hosted: true });
  await page.getByRole('heading', { name: 'Speak anywhere. It’s typed.' }).waitFor();
  await page.waitForFunction(() => window.quorinDesktopSnapshot?.().state === 'idle');
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 60_000);
  await page.evaluate(() => {
    window.dispatchEvent(new Event('blur'));
    const { epoch } = window.quorinDesktopSnapshot();
    window.__test.emit('quorin-command', {
      version: 1,
      kind: 'command',
      epoch,
      command_id: crypto.randomUUID(),
      action: 'start',
      session_id: crypto.randomUUID(),
    });
  });
  for (let ms = 0; ms < 1500; ms += 50) await page.clock.runFor(50);
  const dock = page.getByRole('region', { name: 'Dictation' });
  assert.equal(await dock.getByLabel('Recording duration').textContent(), '00:01');
  const bars = await dock.locator('.dock-wave i').evaluateAll((is) => is.map((i) => i.style.height));
  assert.ok(
    bars.some((h) => h !== '10%'),
    bars.join(' '),
  );
});

// A popover or menu is judged on its own: what it covers is judged by the other checks.
test('the start card, the status popover, the pickers and the row menu pass the accessibility check', async () => {
  await open({});
  await page.getByRole('heading', { name: 'Speak anywhere. It’s typed.' }).waitFor();
  await page.getByText('Ctrl').first().waitFor();
  await axe('start card');
  await page.screenshot({ path: path.join(shots, 'start-card.png') });

  await page.close();
  await open(seeded(5));
  await rows().first().waitFor();
  await page.getByRole('button', { name: /^Ready/ }).click();
  await page.getByRole('dialog', { name: 'Status' }).waitFor();
  await checkAccessibility(page, 'status popover', { within: '[role="dialog"]' });
  await page.keyboard.press('Escape');
  await page.getByRole('dialog', { name: 'Status' }).waitFor({ state: 'detached' });

  await page.getByTitle('How the next dictation is processed').click();
  await page.getByRole('menuitemradio', { name: /Email/ }).waitFor();
  await checkAccessibility(page, 'mode picker', { within: '[role="menu"]' });
  await page.getByRole('menuitemradio', { name: /Email/ }).click();
  await page.getByTitle('How the next dictation is processed').getByText('Email').waitFor();
  assert.deepEqual(await page.evaluate(() => window.__test.named('modes_save').map((a) => a.settings.active)), ['email']);

  await rows().first().click({ button: 'right' });
  await page.getByRole('menu').getByRole('menuitem', { name: 'Copy text' }).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Copy text');
  await checkAccessibility(page, 'row menu', { within: '[role="menu"]' });
  await page.keyboard.press('Escape');
  await page.getByRole('menu').waitFor({ state: 'detached' });
});

// Where the desktop keeps shortcuts to itself the program's keys do nothing, so Home names the
// desktop's own shortcut, readable in every theme; where a shortcut service gave the keys, those.
test('Home names the desktop’s own shortcut where the program’s keys do nothing, and the keys a shortcut service gave', async () => {
  const { themes } = await import(path.join(here, 'themes-list.mjs'));
  const sway = swayDesktop('quorin');
  const preferences = { recording: 'Ctrl+Shift+F9', toggle: false };
  const card = () => page.locator('.start-card');
  await open(seeded(0, { hosted: true, desktop: sway, preferences }), { theme: themes[0] });
  const settings = page.getByRole('dialog', { name: 'Settings' });
  for (const theme of themes) {
    if (theme !== themes[0]) {
      await page.keyboard.press('Control+Comma');
      await chooseTheme(page, theme);
      await page.keyboard.press('Escape');
      await settings.waitFor({ state: 'detached' });
    }
    await card()
      .getByText(/hold the shortcut you gave dictation in your desktop’s keyboard settings/)
      .waitFor();
    assert.equal(await card().locator('kbd').count(), 0);
    await axe(`start card on Wayland in ${theme}`);
  }
  await page.close();
  page = undefined;
  await open(seeded(3, { hosted: true, desktop: sway, preferences }));
  await page.locator('.dock-hint').getByText('Hold your desktop’s shortcut for dictation in any app').waitFor();
  assert.equal(await page.locator('.dock-hint kbd').count(), 0);
  await page.close();
  page = undefined;

  const portal = { ...sway, shortcuts: 'org.freedesktop.portal.GlobalShortcuts', own_shortcuts: true, assigned: { recording: 'Meta+D' } };
  await open(seeded(0, { hosted: true, desktop: portal, preferences }));
  await card()
    .getByText(/in any app, say what you want to write, and let go/)
    .waitFor();
  // In the key names the settings use: the logo key is Super.
  assert.deepEqual(await card().locator('kbd').allTextContents(), ['Super', 'D']);
});

test('a long history draws only the rows in view', async () => {
  await open(seeded(1500));
  await rows().first().waitFor({ timeout: 30_000 });
  assert.ok((await rows().count()) < 60);
  const selected = await page.locator('.history-row.current').getAttribute('data-row');
  await page.locator('.history-scroll').evaluate((s) => (s.scrollTop = s.scrollHeight / 2));
  await page.waitForFunction(() => [...document.querySelectorAll('.history-row')].some((r) => parseFloat(r.style.top) > 30_000));
  assert.ok((await rows().count()) < 60);
  // The selected row, now far out of view, still takes Tab into the list.
  await page.getByRole('group', { name: 'Show' }).getByRole('button').last().focus();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.closest('[data-row]')?.dataset.row), selected);
});

// The statistics of a month of 500 generated dictations, in Paper and in Dark: the period switch,
// the tiles, the charts, the model tables once the processing measurements are in, the table of
// dictations and the timing dialog. Screenshots of the whole view (a tall window shows it all).
test('the statistics of a month of dictations, in Paper and Dark', async () => {
  const config = seedStatistics(server, 500, { days: 28 });
  for (const theme of ['paper', 'dark']) {
    await open(config, { theme, height: 3000 });
    await page.getByRole('button', { name: 'Statistics' }).click();
    await page.waitForURL(/tab=statistics/);
    const view = page.locator('.statistics:not([data-loading])');
    await view.waitFor();
    await page.getByRole('group', { name: 'Time period' }).getByRole('button', { name: '30 days' }).click();
    await page.waitForURL(/period=30/);
    await page.getByText('The last 30 days · from 500 dictations kept on this PC').waitFor();
    const words = page.getByRole('region', { name: 'Words dictated' });
    assert.match(await words.locator('.stat-figure').textContent(), /^[0-9,]+$/);
    assert.equal(await page.locator('.chart-bar').count(), 30);
    assert.match(
      await page.getByRole('img', { name: /^Words by weekday and hour\. The busiest hour is / }).getAttribute('aria-label'),
      /with [0-9,]+ words\.$/,
    );
    await page.getByRole('region', { name: 'Speech models' }).getByRole('cell', { name: 'gpt-4o-transcribe' }).waitFor();
    // The text models appear once every processing attempt is read.
    await page.getByRole('region', { name: 'Text models' }).getByText('GPT-5 mini', { exact: true }).waitFor({ timeout: 30_000 });
    await page.getByText('Loading processing measurements…').waitFor({ state: 'detached' });
    await page.getByText('All measurements').click();
    await page.getByText('Page 1 of 34').waitFor();
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByText('Page 2 of 34').waitFor();
    await axe(`statistics in ${theme}`);
    await page.locator('.statistics').evaluate((e) => (e.scrollTop = 0));
    await page.screenshot({ path: path.join(shots, `statistics-${theme}.png`) });
    await page.getByRole('button', { name: 'Details' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Session timings' });
    await dialog.getByText('Transcription job').first().waitFor();
    await dialog.getByText('Email · succeeded').first().waitFor();
    await dialog.getByRole('button', { name: 'Open in history' }).click();
    await page.waitForURL((url) => !url.search.includes('tab=statistics') && url.search.includes('session='));
    await page.close();
    page = undefined;
  }
});

const dictionary = () => ({
  hints: [
    { id: '8d1e2c1a-0000-4000-8000-000000000001', text: 'Kubernetes', enabled: true },
    { id: '8d1e2c1a-0000-4000-8000-000000000002', text: 'רוטשילד', enabled: true },
    { id: '8d1e2c1a-0000-4000-8000-000000000003', text: 'Tel Aviv-Yafo', enabled: false },
  ],
  corrections: [
    { id: '8d1e2c1a-0000-4000-8000-000000000004', from: 'tail scale', to: 'Tailscale', enabled: true },
    { id: '8d1e2c1a-0000-4000-8000-000000000005', from: 'קוורין', to: 'Quorin', enabled: true },
  ],
  snippets: [
    { id: '8d1e2c1a-0000-4000-8000-000000000006', phrase: 'my address', text: '12 Rothschild Blvd, Tel Aviv-Yafo', enabled: true },
    { id: '8d1e2c1a-0000-4000-8000-000000000007', phrase: 'חתימה', text: 'בברכה,\nדנה', enabled: true },
  ],
});

// The dictionary with Hebrew and English entries: adding, the checks of a new entry, deleting
// with undo, and a save that meets a dictionary changed by another window, reviewed and merged.
test('the dictionary adds, checks, undoes a delete and merges a change saved elsewhere; in Paper and Dark', async () => {
  server.state.vocabulary = dictionary();
  server.state.vocabularyVersion = 1;
  server.state.vocabularySaves.length = 0;
  await open({}, { theme: 'paper' });
  await page.getByRole('button', { name: 'Dictionary' }).click();
  const words = page.getByRole('list', { name: 'Words' });
  await words.getByText('רוטשילד').waitFor();
  assert.equal(await page.getByRole('group', { name: 'Dictionary lists' }).getByRole('button').first().textContent(), 'Words 2 · 1 off');

  await page.keyboard.press('n');
  const add = page.getByRole('dialog', { name: 'Add a word' });
  await add.getByRole('textbox').fill('KUBERNETES');
  await add.getByText('“Kubernetes” is already in your words.').waitFor();
  assert.equal(await add.getByRole('button', { name: 'Add' }).isDisabled(), true);
  await add.getByRole('textbox').fill('  Dana Levi ');
  await add.getByRole('button', { name: 'Add' }).click();
  await page.getByRole('status').getByText('Saved', { exact: true }).waitFor();
  const added = server.state.vocabularySaves.at(-1).hints.at(-1);
  assert.equal(added.text, 'Dana Levi');
  assert.match(added.id, /^[0-9a-f-]{36}$/);

  // Typing in a row saves once after the pause; a row emptied waits, and goes back to its last
  // text when it is left.
  const before = server.state.vocabularySaves.length;
  await page.getByRole('button', { name: 'Edit word 1' }).click();
  await page.getByRole('textbox', { name: 'Word 1' }).fill('Kubernetes cluster');
  await landed(() => server.state.vocabularySaves.length, before + 1);
  await page.getByRole('textbox', { name: 'Word 1' }).fill('');
  await page.getByText('Type a word or phrase.').waitFor();
  await new Promise((resolve) => setTimeout(resolve, 900));
  assert.equal(server.state.vocabularySaves.length, before + 1);
  await page.keyboard.press('Enter');
  await page.getByRole('list', { name: 'Words' }).getByText('Kubernetes cluster').waitFor();
  await page.getByRole('status').getByText('Saved', { exact: true }).waitFor();

  await page.getByRole('button', { name: /^Corrections/ }).click();
  await page.getByRole('button', { name: 'Delete correction 1' }).click();
  await page.getByText('Deleted “tail scale → Tailscale”').waitFor();
  await page.getByRole('status').getByText('Saved', { exact: true }).waitFor();
  await page.locator('body').click({ position: { x: 5, y: 300 } });
  await page.keyboard.press('Control+z');
  await page.getByRole('list', { name: 'Corrections' }).getByText('tail scale').waitFor();
  await landed(() => server.state.vocabulary.corrections.map((c) => c.from), ['tail scale', 'קוורין']);

  // Another window saves first: a word switched off there; this one switches a word on.
  const other = structuredClone(server.state.vocabulary);
  other.hints[1].enabled = false;
  server.state.vocabulary = other;
  server.state.vocabularyVersion += 1;
  await page.getByRole('button', { name: /^Words/ }).click();
  await page.getByRole('switch', { name: 'Use word 3' }).click();
  const notice = page.getByRole('alert').filter({ hasText: 'The saved dictionary changed while you were editing.' });
  await notice.getByText('The current version is shown.', { exact: false }).waitFor();
  assert.equal(await page.getByRole('switch', { name: 'Use word 2' }).getAttribute('aria-checked'), 'false');
  await notice.getByRole('button', { name: 'Review unsaved changes' }).click();
  const review = page.getByRole('dialog', { name: 'Review unsaved dictionary changes' });
  await review.getByText('Only the entries below will change. Other saved entries are kept.').waitFor();
  assert.equal(await review.locator('.review-list > li').count(), 1);
  await review.getByRole('button', { name: 'Apply reviewed changes' }).click();
  await page.getByRole('status').getByText('Saved', { exact: true }).waitFor();
  await landed(
    () => server.state.vocabulary.hints.map((h) => [h.text, h.enabled]),
    [
      ['Kubernetes cluster', true],
      ['רוטשילד', false],
      ['Tel Aviv-Yafo', true],
      ['Dana Levi', true],
    ],
  );
  await axe('dictionary');
  await page.screenshot({ path: path.join(shots, 'dictionary-words-paper.png') });
  await page.getByRole('button', { name: /^Snippets/ }).click();
  await page.getByRole('list', { name: 'Saved snippets' }).getByText('חתימה', { exact: false }).waitFor();
  await page.screenshot({ path: path.join(shots, 'dictionary-snippets-paper.png') });

  await page.close();
  await open({}, { theme: 'dark' });
  await page.getByRole('button', { name: 'Dictionary' }).click();
  await page.getByRole('list', { name: 'Words' }).getByText('רוטשילד').waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  await page.screenshot({ path: path.join(shots, 'dictionary-words-dark.png') });
  await page.getByRole('button', { name: /^Corrections/ }).click();
  await page.getByRole('list', { name: 'Corrections' }).getByText('קוורין').waitFor();
  await page.screenshot({ path: path.join(shots, 'dictionary-corrections-dark.png') });
  await axe('dictionary in dark');
});
