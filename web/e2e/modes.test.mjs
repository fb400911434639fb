// The modes editor in Debian's chromium: a Super mode given a fallback, a style and the default
// place, saved through the shell; its trial and a prompt version comparison; the custom text
// models dialog with OpenRouter hosts; a saved transcript run through a mode from its details;
// screenshots of each in Paper and Dark.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { seed } from './fixtures.mjs';
import { checkAccessibility, openPage, startPages } from './server.mjs';

const shots = path.join(process.env.QUORIN_SCREENSHOTS ?? '/tmp', 'modes');
mkdirSync(shots, { recursive: true });

let browser;
let server;
let page;

const open = async (config, { theme = null, query = '?settings=modes' } = {}) =>
  (page = await openPage(browser, server.url, config, { viewport: { width: 1120, height: 900 }, theme, query }));

const settings = () => page.getByRole('dialog', { name: 'Settings' });
const shot = (name) => page.screenshot({ path: path.join(shots, `${name}.png`), animations: 'disabled' });

let initialModes;
before(async () => {
  ({ server, browser } = await startPages());
  initialModes = structuredClone(server.state.modes);
});
after(async () => {
  await browser?.close();
  await server?.close();
});
afterEach(async () => {
  if (page) assert.deepEqual(await page.evaluate(() => window.__test.violations), []);
  await page?.close();
  page = undefined;
  server.state.modes = structuredClone(initialModes);
  server.state.attempts = new Map();
});

test('a Super mode gets a fallback, a style and the default place, and one save stores it all', async () => {
  await open(seed(server, 2));
  const s = settings();
  await s.getByRole('heading', { name: /Customize Regular/ }).waitFor();
  await s.getByRole('radio', { name: /Email/ }).click();
  await s.getByRole('heading', { name: /Customize Email/ }).waitFor();
  assert.equal(await s.getByRole('region', { name: 'Unsaved mode changes' }).count(), 0);

  await s.getByRole('combobox', { name: 'Fallback model' }).selectOption('openrouter/mistralai/mistral-small');
  const wait = s.getByRole('spinbutton', { name: 'Wait before the fallback' });
  await wait.fill('0.1');
  await wait.blur();
  assert.equal(await wait.inputValue(), '0.25');
  // A slow primary's backup still gets 2 s, so the polishing wait shows the larger budget.
  assert.equal(await s.getByRole('spinbutton', { name: 'Maximum polishing wait' }).inputValue(), '3');
  await s.getByRole('group', { name: 'Rewrite strength' }).getByRole('button', { name: 'Concise' }).click();
  await s.getByRole('group', { name: 'Layout' }).getByRole('button', { name: 'One line' }).click();
  assert.equal(await s.getByRole('checkbox', { name: 'Format lists automatically' }).isDisabled(), true);
  await s.getByRole('combobox', { name: 'Default recording mode' }).selectOption('email');
  await s.getByText('Will switch to Email when you save.').waitFor();

  await s.getByRole('button', { name: 'Save changes' }).click();
  await s.getByText('Saved. Email is your default recording mode.').waitFor();
  const email = server.state.modes.profiles.find((p) => p.id === 'email');
  assert.equal(server.state.modes.active, 'email');
  assert.deepEqual(email.fallback_model, { provider: 'openrouter', model: 'mistralai/mistral-small' });
  assert.equal(email.fallback_after_ms, 250);
  assert.deepEqual(email.formatting, {
    rewrite: 'concise',
    layout: 'single_line',
    lists: true,
    remove_fillers: true,
    self_corrections: true,
    spoken_punctuation: true,
  });
  assert.equal(email.process_while_speaking, false);
  assert.equal(await s.getByRole('region', { name: 'Unsaved mode changes' }).count(), 0);
});

test('unsaved mode edits ask before the dialog closes, and a model missing from the list blocks saving', async () => {
  await open(seed(server, 2));
  const s = settings();
  await s.getByRole('radio', { name: /Email/ }).click();
  await s.getByRole('combobox', { name: 'Text-processing model' }).selectOption('gemini/gemini-3-flash');
  await s.getByText('Choose a model and add its key to use this mode.').waitFor();
  await s.getByRole('combobox', { name: 'Default recording mode' }).selectOption('email');
  await s.getByText('Choose a ready text model for Email before activating it.').waitFor();
  assert.equal(await s.getByRole('button', { name: 'Save changes' }).isDisabled(), true);

  await page.keyboard.press('Escape');
  const ask = page.getByRole('dialog', { name: 'Unsaved mode changes' });
  await ask.getByRole('button', { name: 'Keep editing' }).click();
  // Escape straight after the discard, handled before any render the discard schedules, as a busy
  // machine may order them: the dialog closes without asking again.
  const discarded = await page.evaluate(async () => {
    [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Discard changes').click();
    await null; // the click's own render has run
    const notice = document.body.textContent.includes('Changes discarded.');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    return notice;
  });
  assert.equal(discarded, true);
  await s.waitFor({ state: 'detached' });
});

test('the trial previews the draft, and a comparison scores two prompt versions over saved transcripts', async () => {
  await open(seed(server, 4));
  const s = settings();
  await s.getByRole('radio', { name: /Email/ }).click();
  await s.getByText('Try this mode').click();
  await s.getByRole('button', { name: 'Preview result' }).click();
  await s.getByRole('heading', { name: /^Result · \d+\.\d\d s$/ }).waitFor();
  await s.getByRole('textbox', { name: 'Preview dictated text' }).fill('Can we meet on Thursday?');
  await s.getByText('Settings or sample changed. Preview again to compare the current draft.').waitFor();
  await s.getByRole('button', { name: 'Choose a saved transcript' }).click();
  await s.getByRole('combobox', { name: 'Sample source' }).selectOption({ index: 1 });
  assert.match(await s.getByRole('textbox', { name: 'Preview dictated text' }).inputValue(), /Remember to send the quarterly report/);

  await s.getByText('Advanced settings').click();
  await s.getByRole('button', { name: 'Compare prompt versions' }).click();
  const compare = page.getByRole('dialog', { name: 'Compare prompt versions' });
  await compare.getByText('4 of your 4 saved transcripts, newest first. 4 requests.').waitFor();
  await compare.getByRole('textbox', { name: 'Version name' }).fill('Keeps every question');
  await compare.getByRole('button', { name: 'Save version' }).click();
  await compare.getByText('4 of your 4 saved transcripts, newest first. 8 requests.').waitFor();
  // The saved version is the draft's own instructions; it takes the question rule to score apart.
  await compare.getByRole('button', { name: 'Run comparison' }).click();
  await compare.getByRole('button', { name: 'Run comparison' }).waitFor();
  const rows = compare.getByRole('row');
  assert.equal(await rows.count(), 3);
  assert.match(await rows.nth(1).textContent(), /^Current draft 4 edits\d+\.\d\d s0\.0%0\d+/);
  await shot('comparison-paper');
  await compare.getByRole('button', { name: 'Use this version' }).click();
  await s.getByText('Using “Keeps every question”. Save to apply it to Email.').waitFor();
  await s.getByRole('button', { name: 'Save changes' }).click();
  await s.getByText('Saved. Regular is your default recording mode.').waitFor();
  assert.deepEqual(
    server.state.modes.profiles.find((p) => p.id === 'email').prompt_versions.map((v) => v.name),
    ['Keeps every question'],
  );
});

// Drawn on screen and not under anything else (a sticky bar, a footer), at its top and its bottom.
const inView = (locator) =>
  locator.evaluate((e) => {
    const r = e.getBoundingClientRect();
    const on = (y) => {
      const top = document.elementFromPoint(r.left + Math.min(r.width / 2, 24), y);
      return top !== null && (top === e || e.contains(top));
    };
    return on(r.top + 2) && on(r.bottom - 2);
  });

test('a model check and a trial result show where the user is looking, never under the unsaved-changes bar', async () => {
  await open(seed(server, 2));
  const s = settings();
  await s.getByRole('radio', { name: /Email/ }).click();
  await s.getByRole('button', { name: 'Check primary' }).click();
  const checked = s.getByText('Primary sample succeeded with gpt-5-mini.');
  await checked.waitFor();
  assert.equal(await inView(checked), true);

  await s.getByRole('group', { name: 'Rewrite strength' }).getByRole('button', { name: 'Concise' }).click();
  await s.getByRole('region', { name: 'Unsaved mode changes' }).waitFor();
  await s.getByText('Try this mode').click();
  await s.getByRole('button', { name: 'Preview result' }).click();
  const result = s.getByRole('heading', { name: /^Result · / });
  await result.waitFor();
  assert.equal(await inView(result), true);
});

test('custom text models: a new OpenRouter model pinned to a host, an edit keeps its place, a removal asks first', async () => {
  await open(seed(server, 1));
  const s = settings();
  await s.getByRole('radio', { name: /Email/ }).click();
  await s.getByRole('button', { name: 'Manage custom models' }).click();
  const d = page.getByRole('dialog', { name: 'Custom text models' });
  await d.getByText('OpenRouter · Fast: Off · Balanced: Medium · avoiding fireworks/fp8, together').waitFor();

  await d.getByRole('combobox', { name: 'Provider' }).selectOption('openrouter');
  await d.getByRole('textbox', { name: 'Model ID' }).fill('acme/fresh-1');
  await d.getByText(/^Hosts /).click();
  await d.getByRole('combobox', { name: 'Which hosts may serve it' }).selectOption('only');
  await d.getByRole('checkbox', { name: /Fireworks fireworks\/fp8 · fp8 · 99\.4% up/ }).check();
  await d.getByText('Hosts Only 1 chosen').waitFor();
  await d.getByRole('button', { name: 'Add model' }).click();
  await d.getByText('acme/fresh-1 added. Choose it in the text model list.').waitFor();
  assert.deepEqual(
    server.state.customModels.map((m) => [m.model, m.only_hosts, m.ignore_hosts]),
    [
      ['acme/writer-2', [], ['fireworks/fp8', 'together']],
      ['acme/fresh-1', ['fireworks/fp8'], []],
    ],
  );
  // The editor's list offers the new model once the dialog says it changed.
  await s
    .getByRole('combobox', { name: 'Text-processing model' })
    .locator('option', { hasText: 'acme/fresh-1 · OpenRouter · custom' })
    .waitFor({ state: 'attached' });

  await d.getByRole('listitem').filter({ hasText: 'acme/writer-2' }).getByRole('button', { name: 'Edit' }).click();
  await d.getByRole('combobox', { name: 'Reasoning when Fast' }).selectOption('low');
  await d.getByRole('button', { name: 'Save model' }).click();
  await d.getByText('acme/writer-2 saved.').waitFor();
  assert.deepEqual(
    server.state.customModels.map((m) => [m.model, m.fast]),
    [
      ['acme/writer-2', 'low'],
      ['acme/fresh-1', 'provider_default'],
    ],
  );
  await shot('custom-models-paper');

  await d.getByRole('listitem').filter({ hasText: 'acme/fresh-1' }).getByRole('button', { name: 'Remove' }).click();
  await d.getByRole('group', { name: 'Confirm removing acme/fresh-1' }).getByRole('button', { name: 'Remove model' }).click();
  await d.getByText('acme/fresh-1 removed.').waitFor();
  assert.equal(server.state.customModels.length, 1);
});

test('the editor, trial and custom models in Paper and Dark', async () => {
  for (const theme of ['paper', 'dark']) {
    await open(seed(server, 2), { theme });
    const s = settings();
    await s.getByRole('radio', { name: /Email/ }).click();
    await s.getByRole('combobox', { name: 'Fallback model' }).selectOption('openrouter/mistralai/mistral-small');
    await s.getByText('Try this mode').click();
    await s.getByRole('button', { name: 'Preview result' }).click();
    await s.getByRole('heading', { name: /^Result · / }).waitFor();
    await s.locator('.settings-body').evaluate((body) => (body.scrollTop = 0));
    await shot(`editor-${theme}`);
    await s.getByText('Try this mode').scrollIntoViewIfNeeded();
    await shot(`trial-${theme}`);
    await checkAccessibility(page, `editor and trial in ${theme}`);
    await s.getByRole('button', { name: 'Manage custom models' }).click();
    await page.getByRole('dialog', { name: 'Custom text models' }).getByText('acme/writer-2').waitFor();
    await shot(`custom-models-${theme}`);
    await checkAccessibility(page, `custom models in ${theme}`);
    await page.close();
    page = undefined;
  }
});

test('a saved transcript runs through the Command mode with context, and a failed request is retried as the same operation', async () => {
  server.state.processingFailures = 1;
  await open(seed(server, 1), { query: '' });
  await page.locator('.history-row .row-hit').first().click();
  const detail = page.getByRole('article', { name: 'Transcript' });
  await detail.getByRole('button', { name: 'Details' }).click();
  await detail.getByText('Process with a mode').click();
  const panel = detail.locator('.processing-panel');
  await panel.getByRole('combobox', { name: 'Processing mode' }).selectOption('command');
  await panel.getByText('qwen3-4b · local text processing').waitFor();
  const run = panel.getByRole('button', { name: 'Process saved transcript' });
  assert.equal(await run.isDisabled(), true);
  await panel.getByRole('textbox', { name: 'Selected text to transform' }).fill('Dear Dana, the report is late.');
  await run.click();
  await panel.getByRole('alert').getByText('Mode storage is unavailable. Existing recordings and transcripts are retained.').waitFor();
  await panel.getByRole('button', { name: 'Retry same request' }).click();
  // The section follows the attempt while it runs and folds once it settles.
  const result = panel.getByText('Remember to send the quarterly report to Dana before Friday, processed with Command.');
  await result.waitFor({ state: 'attached' });
  await panel.locator('.processing-panel:not([open])').or(page.locator('.processing-panel:not([open])')).first().waitFor({ state: 'attached' });
  await detail.getByText('Process with a mode').click();
  await result.waitFor();
  const [failed, retried] = server.state.processing.slice(-2);
  assert.equal(retried.operation_id, failed.operation_id);
  assert.deepEqual(retried.context, { application: '', selected_text: 'Dear Dana, the report is late.', clipboard: '' });
  assert.equal(await panel.getByRole('textbox', { name: 'Selected text to transform' }).inputValue(), '');

  await panel.getByText('Processing details').click();
  await panel.getByText('primary: qwen3-4b · succeeded · 0.84 s').waitFor();
  await panel.getByText('Processing: 0.85 s. Prompt version 1; qwen3-4b').waitFor();
  await panel.getByText('selected text', { exact: true }).waitFor();
  await panel.scrollIntoViewIfNeeded();
  await shot('processing-paper');
  await checkAccessibility(page, 'processing panel in paper');
  await page.evaluate(() => localStorage.setItem('quorin-theme', 'dark'));
  await page.reload();
  await page.locator('.history-row .row-hit').first().click();
  await detail.getByRole('button', { name: 'Details' }).click();
  await detail.getByText('Process with a mode').click();
  await panel.getByText('Processing details').click();
  await panel.scrollIntoViewIfNeeded();
  await shot('processing-dark');
  await checkAccessibility(page, 'processing panel in dark');
});
