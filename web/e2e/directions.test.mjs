// Text direction in the main window, in Debian's chromium: in the Hebrew (right-to-left) window the
// layout mirrors while the English interface text, its figures, times, counts and dates read as in
// the English window; every transcript takes its direction from its own text, whatever its
// recording's language tag says, and starts at its own start edge.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { seed, seedStatistics } from './fixtures.mjs';
import { openPage, startPages, visualText } from './server.mjs';

const shots = path.join(process.env.QUORIN_SCREENSHOTS ?? '/tmp', 'directions');
mkdirSync(shots, { recursive: true });

let browser;
let server;
let page;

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
});

async function open(language, config, options = {}) {
  server.state.settings.ui_language = language;
  page = await openPage(browser, server.url, config, options);
  await page.locator(`html[dir=${language === 'he' ? 'rtl' : 'ltr'}]`).waitFor();
  return page;
}

// What each of `parts` (name → locator of this page) shows, as read on the screen line by line.
async function readParts(parts) {
  const out = {};
  for (const [name, locator] of Object.entries(parts)) {
    await locator.waitFor();
    out[name] = await visualText(locator);
  }
  return out;
}

// One moment for both windows, so that their times are the same.
const now = Date.now();
const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const guide = { hosted: true, onboarding: { completed_version: 0, current_version: 1 } };
const restoredPage = {
  account: { state: 'signed_in', availability: 'ready', generation: 1, reauthenticating: false, display: { name: 'Dana Levi', email: 'dana@example.com' } },
  transcript: { joined: true, pending: 0, copies: 1, last_success_ms: Date.UTC(2026, 11, 30, 15, 5) },
  transcriptPages: {
    local: {
      first: {
        records: [
          {
            id: id(1),
            category: 'transcripts',
            origin_device_id: id(90),
            content: { state: 'live', data: { kind: 'original', text: 'Hello from the other laptop.', recorded_at_ms: Date.UTC(2026, 11, 30, 15, 3, 44) } },
          },
        ],
        next: null,
      },
    },
  },
};

// The views with figures: each opens the page in `language` and names the parts to read.
const views = {
  async home(language) {
    const config = seed(server, 6, {}, { now });
    config.recordings[1].duration_ms = 14_000;
    await open(language, config);
    const detail = page.getByRole('article', { name: 'Transcript' });
    const row = page.locator('.history-row').nth(1);
    await row.locator('.row-hit').click();
    return {
      'day heading': page.locator('.history-day').first(),
      'row time': row.locator('time'),
      'row duration': row.locator('.row-duration'),
      'detail heading': detail.locator('.detail-head h2'),
      'detail words': detail.locator('.badge').filter({ hasText: 'words' }),
      'player time': page.locator('.player-time'),
      'playback speed': page.locator('.player').getByRole('button', { name: /^Playback speed/ }),
      'speech model chip': page.locator('.dock .chip').filter({ hasText: 'whisper' }),
      'dock keys': page.locator('.dock .chord'),
    };
  },
  async settings(language) {
    await open(language, seed(server, 3), { query: '?settings=general' });
    const nav = page.getByRole('navigation', { name: 'Settings sections' });
    await nav.locator('.settings-nav-item small').filter({ hasText: ' set' }).waitFor();
    const parts = { 'section purpose': page.getByText('Languages, motion and how the app runs.') };
    for (const label of ['Speech engine', 'Shortcuts & pasting', 'Modes', 'API keys', 'General', 'Privacy & data', 'About & updates'])
      parts[`${label} summary`] = nav.locator('.settings-nav-item').filter({ hasText: label }).locator('small');
    return parts;
  },
  async statistics(language) {
    await open(language, seedStatistics(server, 120, { days: 28, now }), { query: '?tab=statistics' });
    await page.locator('.statistics:not([data-loading])').waitFor();
    const tile = (name) => page.getByRole('region', { name }).locator('.stat-figure');
    return {
      'time saved': tile('Time saved'),
      'speaking pace': tile('Speaking pace'),
      'time dictating': tile('Time dictating'),
      'words dictated': tile('Words dictated'),
      period: page.getByText(/^The last 7 days · from \d+ dictations/),
      streak: page.getByText(/days? in a row/).first(),
    };
  },
  async dictionary(language) {
    server.state.vocabulary = { hints: [{ id: id(7), text: 'Kubernetes', enabled: true }], corrections: [], snippets: [] };
    await open(language, {}, { query: '?tab=dictionary' });
    return {
      capacity: page.locator('.word-capacity > span').first(),
      'words tab': page.getByRole('group', { name: 'Dictionary lists' }).getByRole('button').first(),
      'add another word': page.locator('.dict-add-more'),
    };
  },
  async account(language) {
    await open(language, seed(server, 1, restoredPage), { query: '?settings=account' });
    await page.getByRole('button', { name: 'View local text copies' }).click();
    return { 'restored page detail': page.locator('.setting-row').filter({ hasText: 'Source device' }).locator('.setting-text p') };
  },
  async 'guide welcome'(language) {
    await open(language, seed(server, 1, guide));
    return { heading: page.getByRole('heading', { level: 1 }) };
  },
  async 'guide shortcut'(language) {
    await open(language, seed(server, 1, guide));
    await page.getByRole('button', { name: 'Set up Velloran Dictate' }).click();
    for (const heading of ['Choose what does the transcribing', 'Your dictation shortcut']) {
      await page.getByRole('button', { name: 'Continue', exact: true }).click();
      await page.getByRole('heading', { name: heading }).waitFor();
    }
    return { 'recording keys': page.locator('.key-caps').first() };
  },
  async 'guide voice'(language) {
    await open(language, seed(server, 1, guide));
    await page.getByRole('button', { name: 'Set up Velloran Dictate' }).click();
    return { heading: page.getByRole('heading', { name: 'What will you dictate in?' }) };
  },
};

test('every figure, time and sentence of the interface reads in the Hebrew window as in the English window', async () => {
  const read = {};
  for (const language of ['en', 'he']) {
    read[language] = {};
    for (const [view, parts] of Object.entries(views)) {
      const shown = await readParts(await parts(language));
      for (const [name, text] of Object.entries(shown)) read[language][`${view}: ${name}`] = text;
      await page.screenshot({ path: path.join(shots, `${view}-${language}.png`) });
      await page.close();
      page = undefined;
    }
  }
  // The one part whose words differ: the interface language's name leads an English phrase, and
  // stays where the English window would draw it (drawn right to left itself).
  const general = 'settings: General summary';
  const summaries = [read.en[general], read.he[general]];
  delete read.en[general];
  delete read.he[general];
  assert.deepEqual(read.he, read.en);
  assert.deepEqual(summaries, ['Englishinterface', 'תירבעinterface']);
});

// Where a text begins on its line: the gap from its box's start edge for its own direction.
const startGap = (locator) =>
  locator.evaluate((element) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    const rects = [...range.getClientRects()];
    const firstLine = rects.filter((r) => r.top === Math.min(...rects.map((x) => x.top)));
    const box = element.getBoundingClientRect();
    const style = getComputedStyle(element);
    return style.direction === 'rtl'
      ? box.right - parseFloat(style.paddingRight) - Math.max(...firstLine.map((r) => r.right))
      : Math.min(...firstLine.map((r) => r.left)) - box.left - parseFloat(style.paddingLeft);
  });

// (the recording's language tag, its transcript) → the direction it is shown in.
const tagged = [
  ['en', 'הפגישה ב-Zoom מחר ב-10:30, תביא את המצגת.', 'rtl'],
  ['he', 'The quarterly report is ready for review.', 'ltr'],
  ['he', 'Velloran Dictate שומר את ההקלטה שלי גם כשהמודל נכשל.', 'rtl'],
  ['mixed', 'Send the סיכום פגישה to the team before four o’clock.', 'ltr'],
];

test('a transcript is shown in the direction of its own text, whatever its recording is tagged, from its own start edge', async () => {
  for (const language of ['en', 'he']) {
    const config = seed(server, tagged.length + 1, {}, { now });
    tagged.forEach(([tag, text], i) => {
      const { recordings, attempts } = config;
      recordings[i + 1].input_language = tag;
      attempts[i + 1].request.options.input_language = tag;
      attempts[i + 1].job.status.result.transcript.raw_text = text;
      attempts[i + 1].job.status.result.transcript.input_language = tag;
    });
    await open(language, config);
    for (const [i, [tag, text, direction]] of tagged.entries()) {
      const row = page.locator('.history-row').nth(i + 1);
      const rowText = row.locator('.row-text');
      assert.equal(await rowText.textContent(), text);
      assert.equal(await rowText.getAttribute('dir'), direction, `${tag}-tagged row in ${language}`);
      assert.ok(Math.abs(await startGap(rowText)) < 4, `${tag}-tagged row starts at its own start edge in ${language}`);
      await row.locator('.row-hit').click();
      const shown = page.getByRole('region', { name: 'As spoken transcript' });
      await shown.getByText(text).waitFor();
      assert.equal(await shown.getAttribute('dir'), direction, `${tag}-tagged detail in ${language}`);
      assert.ok(Math.abs(await startGap(shown.locator('p'))) < 4, `${tag}-tagged detail starts at its own start edge in ${language}`);
    }
    await page.screenshot({ path: path.join(shots, `tagged-${language}.png`) });
    await page.close();
    page = undefined;
  }
});

test('the guide’s Hebrew sentence reads right to left from its Latin first word, and its quote keeps its edge when the result arrives', async () => {
  for (const language of ['en', 'he']) {
    await open(language, seed(server, 1, guide));
    await page.getByRole('button', { name: 'Set up Velloran Dictate' }).click();
    await page.getByRole('button', { name: 'עברית · Hebrew' }).click();
    for (const heading of ['Choose what does the transcribing', 'Your dictation shortcut', 'Now say something']) {
      await page.getByRole('button', { name: 'Continue', exact: true }).click();
      await page.getByRole('heading', { name: heading }).waitFor();
    }
    // The quote's accent edge is on the window's start side, before and after the result.
    const edge = (quote) => quote.evaluate((q) => (parseFloat(getComputedStyle(q).borderRightWidth) > 0 ? 'right' : 'left'));
    const start = language === 'he' ? 'right' : 'left';
    const sentence = page.getByRole('blockquote', { name: 'Sentence to read aloud' });
    assert.match(await sentence.textContent(), /^Velloran Dictate [א-ת]/);
    // The element that holds the sentence's words.
    const words = sentence.locator('xpath=(.//text()[normalize-space()]/..)[1]');
    assert.equal(await words.evaluate((w) => getComputedStyle(w).direction), 'rtl', `the sentence reads right to left in ${language}`);
    assert.ok(Math.abs(await startGap(words)) < 4, `the sentence starts at the right in ${language}`);
    assert.equal(await edge(sentence), start);
    await page.getByRole('button', { name: 'Record without the shortcut' }).click();
    await page.getByRole('status').filter({ hasText: 'Listening' }).waitFor();
    await page.getByRole('button', { name: 'Stop now' }).click();
    const said = page.getByRole('blockquote', { name: 'What you said' });
    await said.waitFor();
    assert.equal(await edge(said), start, `the quote keeps its edge in ${language}`);
    await page.screenshot({ path: path.join(shots, `guide-practice-${language}.png`) });
    await page.close();
    page = undefined;
  }
});
