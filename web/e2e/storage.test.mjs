// The settings' data section in Debian's chromium: the storage bar before and after a reviewed
// clearing, the page's own guard, and the delete-everything path that never asks for a preview.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { seed } from './fixtures.mjs';
import { startPages } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const MB = 1024 * 1024;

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
});

async function openData(config) {
  page = await browser.newPage({ viewport: { width: 1120, height: 760 } });
  await page.addInitScript((c) => (window.__testConfig = c), config);
  await page.addInitScript({ path: path.join(here, 'shell.js') });
  await page.goto(`${server.url}/index.html?settings=data`);
  return page.getByRole('dialog', { name: 'Settings' });
}

test('a reviewed clearing deletes the reviewed dictations and the storage bar shows the new sizes', async () => {
  const config = seed(server, 6);
  // Two of the dictations are from before today.
  const yesterday = new Date();
  yesterday.setDate(yesterday.getDate() - 1);
  config.recordings[4].created_at_ms = yesterday.getTime();
  config.recordings[5].created_at_ms = yesterday.getTime() - 1000;
  config.storage = { audio_bytes: 150 * MB, data_bytes: 160 * MB, data_limit_bytes: 5 * 1024 * MB, models_bytes: 1024, state_bytes: MB };
  config.storageAfter = { ...config.storage, audio_bytes: 100 * MB, data_bytes: 108 * MB };
  const dialog = await openData(config);
  const bar = dialog.getByRole('img', { name: /^Recordings / });
  await bar.waitFor();
  assert.equal(await bar.getAttribute('aria-label'), 'Recordings 150 MB, Transcripts and settings 11.0 MB, Downloaded models 1.0 KB');
  await dialog.getByText('/home/dana/.local/share/VarnexQuorin').waitFor();

  // While a dictation runs the page refuses by itself, without asking the shell.
  await page.evaluate(() => {
    window.__saved = globalThis.quorinCanDeleteHistory;
    globalThis.quorinCanDeleteHistory = () => false;
  });
  await dialog.getByRole('button', { name: 'Review what will be deleted…' }).click();
  await dialog.getByText('Finish recording and transcription before freeing space.').waitFor();
  assert.deepEqual(await page.evaluate(() => window.__test.named('storage_preview')), []);
  await page.evaluate(() => (globalThis.quorinCanDeleteHistory = window.__saved));

  await dialog.getByRole('group', { name: 'What to delete' }).getByRole('button', { name: 'Audio and transcripts' }).click();
  await dialog.getByRole('button', { name: 'Review what will be deleted…' }).click();
  const question = dialog.getByText(/^Delete 2 dictations and 2 transcription attempts from before /);
  await question.waitFor();
  const [args] = await page.evaluate(() => window.__test.named('storage_preview'));
  const midnight = new Date();
  midnight.setHours(0, 0, 0, 0);
  assert.deepEqual(args, { beforeMs: midnight.getTime(), history: true });

  await dialog.getByRole('button', { name: 'Delete permanently' }).click();
  await page.waitForEvent('load');
  await dialog.getByRole('img', { name: /^Recordings / }).waitFor();
  assert.equal(await dialog.getByRole('img', { name: /^Recordings / }).getAttribute('aria-label'), 'Recordings 100 MB, Transcripts and settings 9.0 MB, Downloaded models 1.0 KB');
});

test('every dictation with transcripts goes through the delete-everything confirmation', async () => {
  const dialog = await openData(seed(server, 2));
  await dialog.getByRole('group', { name: 'What to delete' }).getByRole('button', { name: 'Audio and transcripts' }).click();
  await dialog.getByRole('group', { name: 'From' }).getByRole('button', { name: 'Every dictation' }).click();
  await dialog.getByRole('button', { name: 'Review what will be deleted…' }).click();
  await dialog.getByText('Delete every recording and transcript?').waitFor();
  assert.deepEqual(await page.evaluate(() => window.__test.named('storage_preview')), []);
  await dialog.getByRole('button', { name: 'Keep history' }).click();
  await dialog.getByRole('button', { name: 'Review what will be deleted…' }).waitFor();
});
