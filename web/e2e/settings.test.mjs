// The settings dialog and the search palette in Debian's chromium: the keys that open them, the
// palette's keyboard, the dialog's search, its sections in Paper and Dark (screenshots saved), and
// the shell's openers; the data section's storage bar and its reviewed clearing.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { seed } from './fixtures.mjs';
import { startPages } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const shots = path.join(process.env.QUORIN_SCREENSHOTS ?? '/tmp', 'settings');
mkdirSync(shots, { recursive: true });

let browser;
let server;
let page;

async function open(config = {}, { theme = null, query = '' } = {}) {
  page = await browser.newPage({ viewport: { width: 1120, height: 760 } });
  await page.addInitScript(
    ([c, t]) => {
      window.__testConfig = c;
      if (t) localStorage.setItem('quorin-theme', t);
    },
    [config, theme],
  );
  await page.addInitScript({ path: path.join(here, 'shell.js') });
  await page.goto(`${server.url}/index.html${query}`);
  await page.locator('.home').first().waitFor();
  return page;
}

const dialog = () => page.getByRole('dialog', { name: 'Settings' });
const nav = () => dialog().getByRole('navigation', { name: 'Settings sections' });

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
});

test('Ctrl+, opens the settings, the search finds a setting, Escape clears then closes, and aliases resolve', async () => {
  await open(seed(server, 2));
  await page.keyboard.press('Control+Comma');
  await dialog().getByRole('heading', { name: 'General', level: 2 }).waitFor();
  assert.match(page.url(), /settings=general/);
  assert.equal(await nav().getByRole('button', { name: /Appearance/ }).textContent(), 'AppearancePaper');

  const search = dialog().getByRole('searchbox', { name: 'Search settings' });
  await search.fill('colour palete');
  await dialog().getByRole('list', { name: 'Matching settings' }).getByRole('button').first().waitFor();
  await search.press('Enter');
  await dialog().getByRole('heading', { name: 'Appearance', level: 2 }).waitFor();
  assert.equal(await search.inputValue(), '');
  assert.match(page.url(), /settings=appearance/);

  await search.fill('theme');
  await search.press('Escape');
  assert.equal(await search.inputValue(), '');
  await dialog().waitFor();
  await page.keyboard.press('Escape');
  await dialog().waitFor({ state: 'detached' });
  assert.doesNotMatch(page.url(), /settings=/);

  await page.goto(`${server.url}/index.html?settings=models`);
  await dialog().getByRole('heading', { name: 'Speech engine', level: 2 }).waitFor();
  await page.waitForURL(/settings=engine/);
});

test('the engine section filters the local models and splits them into installed and downloadable', async () => {
  const model = (id, name, bytes, precision, languages, state) => ({
    id,
    display_name: name,
    bytes,
    input_languages: languages,
    metadata: { family: id, precision },
    weights: { state },
  });
  server.state.setupModels = [
    model('whisper-base', 'Whisper base', 148e6, 'f16', ['en', 'he', 'mixed'], 'installed'),
    model('whisper-base-q5-1', 'Whisper base', 60e6, 'q5_1', ['en', 'he', 'mixed'], 'not_installed'),
    model('ivrit-turbo', 'Ivrit turbo', 78e6, 'f16', ['he'], 'not_installed'),
  ];
  try {
    await open(seed(server, 1), { query: '?settings=engine' });
    await dialog().getByRole('heading', { name: 'Speech engine', level: 2 }).waitFor();
    const toggle = dialog().getByRole('button', { name: /^Available to download/ });
    // English is the saved language: the Hebrew-only model is left out, and the downloadable
    // section starts closed because a model is installed.
    await dialog().getByRole('heading', { name: 'Installed 1' }).waitFor();
    assert.equal(await toggle.textContent(), 'Available to download 1');
    assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
    await dialog().getByRole('checkbox', { name: /Only models that support/ }).uncheck();
    assert.equal(await toggle.textContent(), 'Available to download 2');
    // A filter opens it.
    await dialog().getByRole('combobox', { name: 'Precision' }).selectOption('q5');
    assert.equal(await toggle.getAttribute('aria-expanded'), 'true');
    await dialog().getByRole('group', { name: 'Whisper base' }).getByText('Q5_1', { exact: false }).waitFor();
    await dialog().getByRole('searchbox', { name: 'Find a model' }).fill('large');
    await dialog().getByText('No models match these filters.').waitFor();
  } finally {
    delete server.state.setupModels;
  }
});

test('the palette ranks actions, settings and dictations, and runs the chosen one from the keyboard', async () => {
  await open(seed(server, 4));
  await page.keyboard.press('Control+k');
  const field = page.getByRole('combobox', { name: 'Search dictations, settings and actions' });
  await field.waitFor();
  await field.fill('duck');
  const options = page.getByRole('option');
  await options.first().waitFor();
  assert.deepEqual(await options.allTextContents(), ['Reduce other audio while dictatingMicrophone & sound']);
  await field.press('Enter');
  await dialog().getByRole('heading', { name: 'Search', level: 2 }).waitFor();
  assert.equal(await dialog().getByRole('searchbox', { name: 'Search settings' }).inputValue(), 'duck');
  await page.keyboard.press('Escape'); // clears the search
  await page.keyboard.press('Escape'); // closes
  await dialog().waitFor({ state: 'detached' });

  await page.keyboard.press('Control+k');
  await field.fill('prefer');
  await field.press('ArrowDown');
  await field.press('ArrowUp');
  assert.equal(await options.first().getAttribute('aria-selected'), 'true');
  assert.equal(await options.first().textContent(), 'Open SettingsCtrl,');
  await field.press('Enter');
  await dialog().getByRole('heading', { name: 'General', level: 2 }).waitFor();
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+k');
  await field.press('Escape');
  await field.waitFor({ state: 'detached' });
});

test('the shell opens a settings section and a dictation', async () => {
  const config = seed(server, 3);
  await open(config);
  await page.evaluate(() => window.__test.emit('quorin-open-settings', 'keys'));
  await dialog().getByRole('heading', { name: 'API keys', level: 2 }).waitFor();
  const id = config.recordings[2].id;
  await page.evaluate((s) => window.__test.emit('quorin-open-session', s), id);
  await dialog().waitFor({ state: 'detached' });
  await page.waitForURL(new RegExp(`session=${id}`));
});

test('every settings section in Paper and Dark', async () => {
  for (const theme of ['paper', 'dark']) {
    await open(seed(server, 2), { theme, query: '?settings=general' });
    await dialog().waitFor();
    for (const button of await nav().locator('.settings-nav-item').all()) {
      await button.click();
      const id = new URL(page.url()).searchParams.get('settings');
      await dialog().locator(`[data-section=${id}]:not([hidden])`).waitFor();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.screenshot({ path: path.join(shots, `${id}-${theme}.png`), animations: 'disabled' });
    }
    await page.close();
    page = undefined;
  }
});

const MB = 1024 * 1024;

test('a reviewed clearing deletes the reviewed dictations and the storage bar shows the new sizes', async () => {
  const config = seed(server, 6);
  // Two of the dictations are from before today.
  const yesterday = new Date();
  yesterday.setDate(yesterday.getDate() - 1);
  config.recordings[4].created_at_ms = yesterday.getTime();
  config.recordings[5].created_at_ms = yesterday.getTime() - 1000;
  config.storage = { audio_bytes: 150 * MB, data_bytes: 160 * MB, data_limit_bytes: 5 * 1024 * MB, models_bytes: 1024, state_bytes: MB };
  config.storageAfter = { ...config.storage, audio_bytes: 100 * MB, data_bytes: 108 * MB };
  await open(config, { query: '?settings=data' });
  const bar = dialog().getByRole('img', { name: /^Recordings / });
  await bar.waitFor();
  assert.equal(await bar.getAttribute('aria-label'), 'Recordings 150 MB, Transcripts and settings 11.0 MB, Downloaded models 1.0 KB');
  await dialog().getByText('/home/dana/.local/share/VarnexQuorin').waitFor();

  // While a dictation runs the page refuses by itself, without asking the shell.
  await page.evaluate(() => {
    window.__saved = globalThis.quorinCanDeleteHistory;
    globalThis.quorinCanDeleteHistory = () => false;
  });
  await dialog().getByRole('button', { name: 'Review what will be deleted…' }).click();
  await dialog().getByText('Finish recording and transcription before freeing space.').waitFor();
  assert.deepEqual(await page.evaluate(() => window.__test.named('storage_preview')), []);
  await page.evaluate(() => (globalThis.quorinCanDeleteHistory = window.__saved));

  await dialog().getByRole('group', { name: 'What to delete' }).getByRole('button', { name: 'Audio and transcripts' }).click();
  await dialog().getByRole('button', { name: 'Review what will be deleted…' }).click();
  const question = dialog().getByText(/^Delete 2 dictations and 2 transcription attempts from before /);
  await question.waitFor();
  const [args] = await page.evaluate(() => window.__test.named('storage_preview'));
  const midnight = new Date();
  midnight.setHours(0, 0, 0, 0);
  assert.deepEqual(args, { beforeMs: midnight.getTime(), history: true });

  await dialog().getByRole('button', { name: 'Delete permanently' }).click();
  await page.waitForEvent('load');
  await dialog().getByRole('img', { name: /^Recordings / }).waitFor();
  assert.equal(await dialog().getByRole('img', { name: /^Recordings / }).getAttribute('aria-label'), 'Recordings 100 MB, Transcripts and settings 9.0 MB, Downloaded models 1.0 KB');
});

test('every dictation with transcripts goes through the delete-everything confirmation', async () => {
  await open(seed(server, 2), { query: '?settings=data' });
  await dialog().getByRole('group', { name: 'What to delete' }).getByRole('button', { name: 'Audio and transcripts' }).click();
  await dialog().getByRole('group', { name: 'From' }).getByRole('button', { name: 'Every dictation' }).click();
  await dialog().getByRole('button', { name: 'Review what will be deleted…' }).click();
  await dialog().getByText('Delete every recording and transcript?').waitFor();
  assert.deepEqual(await page.evaluate(() => window.__test.named('storage_preview')), []);
  await dialog().getByRole('button', { name: 'Keep history' }).click();
  await dialog().getByRole('button', { name: 'Review what will be deleted…' }).waitFor();
});
