// The settings dialog and the search palette in Debian's chromium: the keys that open them, the
// palette's keyboard, the dialog's search, its sections in Paper and Dark (screenshots saved), and
// the shell's openers; the data section's storage bar and its reviewed clearing; the about
// section's update card through the shell's update stages.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { swayDesktop } from './desktops.mjs';
import { seed } from './fixtures.mjs';
import { checkAccessibility, chooseTheme, landed, openPage, startPages } from './server.mjs';
import { themes } from './themes-list.mjs';

const shots = path.join(process.env.QUORIN_SCREENSHOTS ?? '/tmp', 'settings');
mkdirSync(shots, { recursive: true });

let browser;
let server;
let page;

async function open(config = {}, { theme = null, query = '', time = null, ready = '.home' } = {}) {
  page = await openPage(browser, server.url, config, { theme, query, time });
  await page.locator(ready).first().waitFor();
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
  assert.equal(
    await nav()
      .getByRole('button', { name: /Appearance/ })
      .textContent(),
    'AppearancePaper',
  );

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
    await dialog()
      .getByRole('checkbox', { name: /Only models that support/ })
      .uncheck();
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

test('a never-tested key is checked once on its own, an import says it finished, and General offers the cleanup models', async () => {
  server.state.setupCloud = [
    { provider: 'openai', models: ['gpt-4o-transcribe'], credential: 'protected_store' },
    { provider: 'gemini', models: ['gemini-flash'], credential: 'absent' },
  ];
  server.state.setupModels = [{ id: 'whisper-base', display_name: 'Whisper base', bytes: 148e6, input_languages: ['en'], weights: { state: 'not_installed' } }];
  server.state.cloudChecks = [];
  const saved = structuredClone(server.state.settings);
  try {
    await open(seed(server, 1), { query: '?settings=keys' });
    await dialog().getByText('Connected').waitFor();
    assert.deepEqual(server.state.cloudChecks, ['openai']);

    // The engine section is a new view, but the key now has a result: no second check.
    await nav()
      .getByRole('button', { name: /Speech engine/ })
      .click();
    await dialog().getByRole('button', { name: 'Whisper base' }).click();
    await dialog().getByRole('button', { name: 'Import weights file…' }).click();
    await dialog().getByText('Import finished. Verify the file to confirm its checksum.').waitFor();
    assert.deepEqual(server.state.cloudChecks, ['openai']);

    // The offered list says OpenAI has no key; the setup report knows better.
    await nav()
      .getByRole('button', { name: /General/ })
      .click();
    const model = dialog().getByRole('combobox', { name: 'Cleanup model' });
    await landed(() => model.locator('option').allTextContents(), ['Off', 'gpt-5-mini · OpenAI · key needed']);
    await model.selectOption('openai/gpt-5-mini');
    await landed(() => server.state.settings.transcription.cleanup, { mode: 'enabled', selection: { provider: 'openai', model: 'gpt-5-mini' } });
    await dialog().getByText('Cleanup uses the same provider keys as transcription and text processing.').waitFor();
    await dialog().getByRole('button', { name: 'Manage API keys' }).click();
    await dialog().getByRole('button', { name: 'Back to General' }).waitFor();
  } finally {
    delete server.state.setupCloud;
    delete server.state.setupModels;
    server.state.settings = saved;
  }
});

test('a language the saved model cannot hear waits for a model, and a cloud model that lacks it cannot be chosen', async () => {
  const model = (id, name, languages, selected) => ({
    id,
    display_name: name,
    bytes: 78e6,
    input_languages: languages,
    selected,
    weights: { state: 'installed' },
  });
  server.state.setupModels = [model('whisper-tiny-en', 'Whisper tiny English', ['en'], true), model('ivrit-turbo', 'Ivrit turbo', ['he'], false)];
  server.state.setupModels[1].smoke_tests = {
    host: 'reference laptop',
    date: '2026-11-02',
    scope: 'Two short samples',
    tests: [{ sample: 'a', language: 'he', backend: 'cpu', elapsed_ms: 1260, word_errors: 2, reference_words: 31 }],
  };
  server.state.setupCloud = [
    { provider: 'grok', models: ['grok-voice-transcribe-2.0'], credential: 'protected_store', check: { outcome: 'accepted', checked_at_ms: 1 } },
  ];
  const saved = structuredClone(server.state.settings);
  server.state.settings.transcription.selection = { provider: 'local', model: 'whisper-tiny-en' };
  try {
    await open(seed(server, 1), { query: '?settings=engine' });
    await dialog().getByRole('group', { name: 'Whisper tiny English' }).getByText('In use').waitFor();
    await dialog().getByRole('group', { name: 'Speech language' }).getByRole('button', { name: 'עברית · Hebrew' }).click();
    await dialog()
      .getByText('Still transcribing in English. עברית · Hebrew needs a model that supports it — pick one below and both are saved together.')
      .waitFor();
    assert.equal(server.state.settings.transcription.input_language, 'en');
    // The list now serves the pending language: the saved model is not "in use" for it.
    const ivrit = dialog().getByRole('group', { name: 'Ivrit turbo' });
    await ivrit.getByRole('button', { name: 'Ivrit turbo' }).click();
    await ivrit.getByText('Reference sample tests').click();
    await landed(() => ivrit.getByRole('row').nth(1).getByRole('cell').allTextContents(), ['עברית · Hebrew', 'CPU', '1.3 s', '2 / 31']);
    server.state.settingsSaves = 0;
    await ivrit.getByRole('button', { name: 'Use this model' }).click();
    await dialog()
      .getByText(/^Saved\. /)
      .waitFor();
    assert.equal(server.state.settingsSaves, 1);
    assert.equal(server.state.settings.transcription.input_language, 'he');
    assert.deepEqual(server.state.settings.transcription.selection, { provider: 'local', model: 'ivrit-turbo' });

    await dialog().getByRole('group', { name: 'Where transcription runs' }).getByRole('button', { name: 'Cloud' }).click();
    const grok = dialog().getByRole('group', { name: 'Grok', exact: true });
    await grok
      .getByText('Grok does not support עברית · Hebrew for grok-voice-transcribe-2.0, so it cannot be selected while you dictate in that language.')
      .waitFor();
    assert.equal(await grok.getByRole('button', { name: 'Use Grok' }).isDisabled(), true);
  } finally {
    delete server.state.setupModels;
    delete server.state.setupCloud;
    server.state.settings = saved;
  }
});

test('a refused language save, unreadable shell settings and a guide that cannot reopen are each said, not hidden', async () => {
  server.state.setupModels = [
    { id: 'whisper-base', display_name: 'Whisper base', bytes: 148e6, input_languages: ['en', 'he', 'mixed'], selected: true, weights: { state: 'installed' } },
  ];
  const saved = structuredClone(server.state.settings);
  server.state.settings.transcription.selection = { provider: 'local', model: 'whisper-base' };
  server.state.settingsRefusal = 'Unsupported.';
  const refusal = 'This model does not support the selected speech language. Choose a compatible model or language.';
  try {
    await open(seed(server, 1, { hosted: true, preferencesUnreadable: true, onboardingUnsaved: true }), { query: '?settings=engine' });
    const language = dialog().getByRole('group', { name: 'Speech language' });
    await language.getByRole('button', { name: 'עברית · Hebrew' }).click();
    await dialog().getByRole('alert').filter({ hasText: refusal }).waitFor();
    assert.equal(await language.getByRole('button', { name: 'English', exact: true }).getAttribute('aria-pressed'), 'true');
    assert.equal(server.state.settings.transcription.input_language, 'en');

    await nav()
      .getByRole('button', { name: /Shortcuts/ })
      .click();
    await dialog().getByRole('alert').filter({ hasText: 'Desktop settings could not be read. Recording and saved audio are unaffected.' }).waitFor();

    await nav()
      .getByRole('button', { name: /General/ })
      .click();
    await dialog().getByRole('button', { name: 'Run setup guide' }).click();
    await dialog().getByRole('alert').filter({ hasText: 'The setup guide could not be reopened.' }).waitFor();
  } finally {
    delete server.state.setupModels;
    server.state.settingsRefusal = null;
    server.state.settings = saved;
  }
});

test('the keys section says who uses each key, asks before removing one, and reads the keys again every 5 s', async () => {
  server.state.setupCloud = [
    { provider: 'openai', models: ['gpt-4o-transcribe'], credential: 'protected_store', check: { outcome: 'accepted', checked_at_ms: 1 } },
    { provider: 'gemini', models: ['gemini-3.8-flash'], credential: 'absent' },
    { provider: 'grok', models: ['grok-voice-transcribe-2.0'], credential: 'environment', check: { outcome: 'accepted', checked_at_ms: 1 } },
  ];
  server.state.cloudChecks = [];
  const saved = structuredClone(server.state.settings);
  server.state.settings.transcription.selection = { provider: 'gemini', model: 'gemini-3.8-flash' };
  server.state.settings.transcription.cleanup = { mode: 'enabled', selection: { provider: 'gemini', model: 'gemini-3.8-flash' } };
  try {
    await open(seed(server, 1, { hosted: true }), { query: '?settings=keys', time: Date.UTC(2026, 11, 14, 9) });
    const row = (name) => dialog().getByRole('group', { name: `${name} key` });
    await row('Gemini').getByText('Gemini is chosen for the speech engine and transcript cleanup but has no key.').waitFor();
    await row('OpenAI').getByText('Speech and text models · Used by Email').waitFor();
    await row('Grok').getByText('Speech and text models · Not used yet').waitFor();
    // A key from the environment can be replaced and checked, not removed.
    assert.deepEqual(await row('Grok').getByRole('button').allTextContents(), ['Replace key…', 'Check key']);
    assert.deepEqual(await row('Gemini').getByRole('button').allTextContents(), ['Add key…', 'Check key', 'Get a key ']);

    // The provider turns the key down behind the page's back: the section sees it at the next read.
    server.state.setupCloud[2].check = { outcome: 'rejected', checked_at_ms: 2 };
    await page.clock.runFor(4900);
    await page.waitForTimeout(200);
    assert.equal(await row('Grok').locator('.key-pill').textContent(), ' Connected');
    await page.clock.runFor(100);
    await row('Grok').getByText('Grok rejected it. Replace the key.', { exact: false }).waitFor();

    await row('OpenAI').getByRole('button', { name: 'Remove key…' }).click();
    const ask = row('OpenAI').getByRole('alertdialog');
    await row('OpenAI').screenshot({ path: path.join(shots, 'keys-remove-paper.png'), animations: 'disabled' });
    assert.equal(
      await ask.getByRole('paragraph').textContent(),
      'Remove the OpenAI key? Email will stop working until you add one again. Saved audio and transcripts stay.',
    );
    await ask.getByRole('button', { name: 'Keep key' }).click();
    assert.deepEqual(await page.evaluate(() => window.__test.named('credential_remove')), []);
    await row('OpenAI').getByRole('button', { name: 'Remove key…' }).click();
    await row('OpenAI').getByRole('alertdialog').getByRole('button', { name: 'Remove key' }).click();
    await dialog().getByText('OpenAI key removed.').waitFor();
    await row('OpenAI').getByText('OpenAI is chosen for Email but has no key.').waitFor();

    // A dismissed key dialog stores nothing and checks nothing; a stored key is checked at once.
    await page.evaluate(() => (window.__keyDialogAnswer = 'canceled'));
    await row('Gemini').getByRole('button', { name: 'Add key…' }).click();
    await page.waitForFunction(() => window.__test.named('credential_prompt').length === 1);
    await row('Gemini').getByRole('button', { name: 'Add key…' }).waitFor();
    assert.equal(
      await dialog()
        .getByText(/^Gemini key stored/)
        .count(),
      0,
    );
    await page.evaluate(() => (window.__keyDialogAnswer = 'saved'));
    await row('Gemini').getByRole('button', { name: 'Add key…' }).click();
    await dialog().getByText('Gemini key stored.', { exact: true }).waitFor();
    await row('Gemini').getByText('Connected').waitFor();
    assert.deepEqual(server.state.cloudChecks, ['gemini']);
  } finally {
    delete server.state.setupCloud;
    server.state.settings = saved;
  }
});

test('the text models section shows the local and cloud models, saves the processor, runs a model action and reads the keys every 5 s on the cloud side', async () => {
  server.state.setupCloud = [
    { provider: 'openai', models: ['gpt-4o-transcribe'], credential: 'protected_store', check: { outcome: 'accepted', checked_at_ms: 1 } },
    { provider: 'gemini', models: ['gemini-3.8-flash'], credential: 'absent' },
  ];
  const savedText = structuredClone(server.state.localText);
  server.state.localTextActions = [];
  try {
    await open(seed(server, 1), { query: '?settings=text', time: Date.UTC(2026, 11, 14, 9) });
    const row = (name) => dialog().getByRole('group', { name, exact: true });
    const qwen = row('Qwen3 4B');
    const gemma = row('Gemma 3 12B');
    await qwen.getByText('Downloaded and verified').waitFor();
    assert.deepEqual(await qwen.getByRole('paragraph').allTextContents(), ['2.50 GB · Apache-2.0 · Quick edits on most laptops.', 'Downloaded and verified']);
    assert.deepEqual(await gemma.getByRole('paragraph').allTextContents(), [
      '8.00 GB · Gemma · Stronger rewrites.',
      'Not installed · 1.00 GB of a previous download kept',
    ]);
    await dialog().getByText('Packaged runtimes: CPU present · GPU missing. Last completed text request: CPU after GPU fallback.', { exact: false }).waitFor();

    const processor = dialog().getByRole('combobox', { name: 'Processor for text processing' });
    assert.deepEqual(await processor.locator('option').allTextContents(), ['Automatic (GPU with CPU fallback)', 'CPU', 'GPU']);
    await processor.selectOption('cpu');
    await landed(() => server.state.localText.requested, 'cpu');
    // The choice shows what the service answered.
    await processor.and(page.locator('select:has(option[value="cpu"]:checked)')).waitFor();

    // A resumed download shows its progress and can be cancelled, keeping what arrived.
    await gemma.getByRole('button', { name: 'Resume download (1.00 GB kept)' }).click();
    await gemma.getByText('Downloading 2.00 GB of 8.00 GB').waitFor();
    assert.equal(await gemma.getByRole('progressbar').getAttribute('value'), '25');
    await gemma.getByRole('button', { name: 'Cancel download' }).click();
    await gemma.getByRole('button', { name: 'Resume download (2.00 GB kept)' }).waitFor();
    assert.deepEqual(server.state.localTextActions, ['gemma-3-12b download', 'gemma-3-12b cancel']);

    // The details link the pinned file's page, and deleting asks first.
    await qwen.getByRole('button', { name: 'Qwen3 4B' }).click();
    assert.equal(
      await qwen.getByRole('link', { name: 'Pinned source' }).getAttribute('href'),
      'https://models.example/qwen/qwen3-4b/blob/1a2b3c/qwen3-4b-q4.gguf',
    );
    await qwen.getByRole('button', { name: 'Delete text model' }).click();
    await qwen.getByText('Delete Velloran Dictate’s copy of Qwen3 4B? Modes that use it keep the assignment and will need it downloaded again.').waitFor();
    await qwen.getByRole('button', { name: 'Keep model' }).click();
    assert.deepEqual(server.state.localTextActions, ['gemma-3-12b download', 'gemma-3-12b cancel']);

    // The cloud side reads the keys at once and again every 5 s.
    await dialog().getByRole('group', { name: 'Where text processing runs' }).getByRole('button', { name: 'Cloud' }).click();
    const cloud = (name) => row(`${name} text model`);
    await cloud('OpenAI').getByText('Connected').waitFor();
    assert.deepEqual(
      await dialog()
        .getByRole('group', { name: /text model$/ })
        .evaluateAll((rows) => rows.map((r) => r.getAttribute('aria-label'))),
      ['OpenAI text model', 'Gemini text model', 'OpenRouter text model'],
    );
    await cloud('OpenAI')
      .getByText('Ready to assign to a mode. Transcript text and any context you enable are sent to this provider.', { exact: false })
      .waitFor();
    await cloud('Gemini').getByText('No key stored. One Gemini key serves both transcription and text processing.').waitFor();
    // Not in the setup report: the choices' configured flag speaks, and the custom model is left out.
    assert.deepEqual(await cloud('OpenRouter').getByRole('paragraph').allTextContents(), [
      'mistralai/mistral-small',
      'Ready to assign to a mode. Transcript text and any context you enable are sent to this provider.',
    ]);
    assert.equal(await cloud('OpenRouter').locator('.badge').textContent(), 'Key stored');
    await page.screenshot({ path: path.join(shots, 'text-cloud-paper.png'), animations: 'disabled' });
    server.state.setupCloud[1] = {
      provider: 'gemini',
      models: ['gemini-3.8-flash'],
      credential: 'environment',
      check: { outcome: 'accepted', checked_at_ms: 2 },
    };
    await page.clock.runFor(4900);
    await page.waitForTimeout(200);
    assert.equal(await cloud('Gemini').getByRole('button', { name: 'Set up key' }).count(), 1);
    await page.clock.runFor(100);
    await cloud('Gemini').getByRole('button', { name: 'Manage key' }).waitFor();
    server.state.setupCloud[1] = { provider: 'gemini', models: ['gemini-3.8-flash'], credential: 'absent' };
    await page.clock.runFor(5000);
    await cloud('Gemini').getByRole('button', { name: 'Set up key' }).click();
    await dialog().getByRole('heading', { name: 'API keys', level: 2 }).waitFor();
    await dialog().getByRole('button', { name: 'Back to Text models' }).waitFor();
    assert.equal(await dialog().getByRole('group', { name: 'Gemini key' }).getAttribute('class'), 'setting-row stacked selected');
  } finally {
    delete server.state.setupCloud;
    server.state.localText = savedText;
  }
});

test('a text model without a download address offers its import, and an import refused is said on its row in place of the older failure', async () => {
  const savedText = structuredClone(server.state.localText);
  const gemma = server.state.localText.models[1];
  Object.assign(gemma, { source_url: '', weights: { state: 'failed', error: 'source_invalid' } });
  try {
    await open(seed(server, 1, { refusals: { import_model: 'Imported file size or SHA-256 does not match this model.' } }), { query: '?settings=text' });
    const row = dialog().getByRole('group', { name: 'Gemma 3 12B', exact: true });
    await row.getByText('Model setup failed: The download source address is not allowed.').waitFor();
    // The import is in view without opening the details, and no download is offered.
    assert.deepEqual(await row.getByRole('button').allTextContents(), ['Gemma 3 12B', 'Import GGUF…']);
    await row.getByRole('button', { name: 'Import GGUF…' }).click();
    await row.getByRole('alert').filter({ hasText: 'Imported file size or SHA-256 does not match this model.' }).waitFor();
    assert.equal(await row.getByText('The download source address is not allowed.', { exact: false }).count(), 0);
    assert.equal(await dialog().getByRole('alert').count(), 1);
  } finally {
    server.state.localText = savedText;
  }
});

test('an import reads as one while it copies and is cancelled as one on both model pages, and an imported text model says so with the digest recorded from its copy', async () => {
  const savedText = structuredClone(server.state.localText);
  // A text model with neither a download address nor a published digest.
  Object.assign(server.state.localText.models[1], { source_url: '', sha256: '', weights: { state: 'not_installed' } });
  server.state.setupModels = [{ id: 'whisper-base', display_name: 'Whisper base', bytes: 148e6, input_languages: ['en'], weights: { state: 'not_installed' } }];
  server.state.localTextActions = [];
  server.state.holdImports = true;
  try {
    await open(seed(server, 1), { query: '?settings=text' });
    const gemma = dialog().getByRole('group', { name: 'Gemma 3 12B', exact: true });
    const details = () => gemma.getByText(/SHA-256/);
    await gemma.getByRole('button', { name: 'Gemma 3 12B' }).click();
    assert.equal(await details().textContent(), '8.00 GB · no published SHA-256 · Pinned source');

    await gemma.getByRole('button', { name: 'Import GGUF…' }).click();
    await gemma.getByText('Importing 4.00 GB of 8.00 GB').waitFor();
    assert.equal(await gemma.getByRole('progressbar', { name: 'Gemma 3 12B import' }).getAttribute('value'), '50');
    assert.equal(await gemma.getByRole('button', { name: 'Cancel download' }).count(), 0);
    await gemma.getByRole('button', { name: 'Cancel import' }).click();
    await gemma.getByRole('alert').filter({ hasText: 'Import canceled. Nothing was kept.' }).waitFor();
    assert.deepEqual(server.state.localTextActions, ['gemma-3-12b cancel']);

    server.state.holdImports = false;
    await gemma.getByRole('button', { name: 'Import GGUF…' }).click();
    await gemma.getByText('Imported and verified').waitFor();
    assert.equal(await details().textContent(), '8.00 GB · recorded SHA-256 c0ffee012345… · Pinned source');

    // The speech page says the same of its own import, and its cancel stays open while it runs.
    server.state.holdImports = true;
    await nav()
      .getByRole('button', { name: /Speech engine/ })
      .click();
    const base = dialog().getByRole('group', { name: 'Whisper base', exact: true });
    await base.getByRole('button', { name: 'Whisper base' }).click();
    await base.getByRole('button', { name: 'Import weights file…' }).click();
    await base.getByText('Importing 74.0 MB of 148.0 MB').waitFor();
    assert.equal(await base.getByRole('progressbar', { name: 'Whisper base import' }).getAttribute('value'), '50');
    assert.equal(await base.getByRole('button', { name: 'Cancel download' }).count(), 0);
    await base.getByRole('button', { name: 'Cancel import' }).click();
    await dialog().getByRole('alert').filter({ hasText: 'Import canceled. Nothing was kept.' }).waitFor();
    await base.getByRole('button', { name: 'Import weights file…' }).waitFor();
  } finally {
    server.state.localText = savedText;
    server.state.holdImports = false;
    delete server.state.setupModels;
  }
});

test('the guide steps, their one-digit numbers included, pass the accessibility check in every theme', async () => {
  for (const theme of themes) {
    await open(seed(server, 1, { hosted: true, onboarding: { completed_version: 0, current_version: 1 } }), { theme, ready: '.guide' });
    // The second step: a done step before it, the current one and those to do after it.
    await page.getByRole('button', { name: 'Set up Velloran Dictate' }).click();
    await page.getByRole('heading', { name: 'What will you dictate in?', level: 1 }).waitFor();
    await checkAccessibility(page, `guide in ${theme}`);
    await page.close();
    page = undefined;
  }
});

test('at a first start the guide is the first view made: no home view is made and dropped before it', async () => {
  await open(seed(server, 1, { hosted: true, onboarding: { completed_version: 0, current_version: 1 } }), { ready: '.guide' });
  await page.addInitScript(() => {
    window.__homeMade = false;
    const isHome = (n) => n instanceof Element && (n.matches('.home') || n.querySelector('.home') !== null);
    new MutationObserver((records) => {
      if (records.some((r) => [...r.addedNodes].some(isHome))) window.__homeMade = true;
    }).observe(document, { childList: true, subtree: true });
  });
  await page.reload();
  await page.locator('.guide').waitFor();
  assert.equal(await page.evaluate(() => window.__homeMade), false);
});

test('the guide runs to its end, where the Google account is offered and never required', async () => {
  await open(seed(server, 1, { hosted: true, onboarding: { completed_version: 0, current_version: 1 } }), { ready: '.guide' });
  // Each step is the page's main heading, and passes the accessibility check.
  const heading = async (name) => {
    await page.getByRole('heading', { name, level: 1 }).waitFor();
    await checkAccessibility(page, `guide: ${name}`);
  };
  await heading('Talk anywhere. Velloran Dictate types it.');
  await page.getByRole('button', { name: 'Set up Velloran Dictate' }).click();
  await heading('What will you dictate in?');
  await page.getByRole('button', { name: 'Continue', exact: true }).click();
  await heading('Choose what does the transcribing');
  await page.getByRole('button', { name: 'Continue', exact: true }).click();
  await heading('Your dictation shortcut');
  await page.getByRole('button', { name: 'Continue', exact: true }).click();
  await heading('Now say something');
  await page.getByRole('button', { name: 'Record without the shortcut' }).click();
  // A stop while the microphone still opens cancels the dictation, so speak once it listens.
  await page.getByRole('status').filter({ hasText: 'Listening' }).waitFor();
  await page.getByRole('button', { name: 'Stop now' }).click();
  await page.getByRole('blockquote', { name: 'What you said' }).waitFor();
  await page.getByRole('button', { name: 'Continue', exact: true }).click();
  await heading('You are set up');

  const card = page.getByRole('region', { name: 'Google account' });
  await card.getByText('Velloran Dictate works fully without an account.', { exact: false }).waitFor();
  await card.getByRole('button', { name: 'Continue without an account' }).waitFor();
  // The shell refuses to start a sign-in: the card says so and stays usable.
  await card.getByRole('button', { name: 'Sign in with Google' }).click();
  await card.getByRole('alert').filter({ hasText: 'Sign-in could not start. Close any open sign-in and try again.' }).waitFor();
  const snapshot = (sequence, over) =>
    page.evaluate(
      ([n, o]) =>
        window.__test.emit('quorin-account', {
          type: 'auth_snapshot',
          sequence: n,
          snapshot: { availability: 'ready', generation: 1, reauthenticating: false, ...o },
        }),
      [sequence, over],
    );
  await snapshot(1, { state: 'signing_in', attemptId: '1b4e28ba-2fa1-41d2-883f-0016d3cca427' });
  await card.getByText('Finish in the browser tab that opened. Dictation already works while you wait.').waitFor();
  await card.getByRole('button', { name: 'Cancel sign-in' }).waitFor();
  await snapshot(2, { state: 'signed_in', display: { name: 'Dana Levi', email: 'dana@example.com' } });
  await card.getByText('Signed in as Dana Levi. Nothing was uploaded', { exact: false }).waitFor();
  assert.equal(await card.getByRole('button').count(), 0);
  // A replayed guide finds sync on: it says what goes to the account.
  await page.evaluate(() =>
    window.__test.setAccount({
      transcript: { joined: true, pending: 0, not_synced: 0 },
      portable: {
        sync_available: true,
        last_import: null,
        kept: [],
        theme: null,
        sync: { joined: ['settings', 'dictionary'], paused: false, pending: 0, last_success_ms: null, last_error: null, notices: [], conflicts: [] },
      },
    }),
  );
  await page.evaluate(() => window.__test.emit('quorin-sync', { kind: 'status' }));
  await card
    .getByText(
      'Signed in as Dana Levi. Your settings and dictionary sync with your account. Transcript history sync is on: transcript text is uploaded to your account; audio stays on this PC. Manage it in Settings → Account & sync.',
      { exact: true },
    )
    .waitFor();

  await page.getByRole('button', { name: 'Start using Velloran Dictate' }).click();
  await page.locator('.home').first().waitFor();
  assert.deepEqual(await page.evaluate(() => window.__test.named('onboarding_save')), [{ completed: true }]);
});

test('the panel preview runs its demonstration, colour presets save at once and the size once it settles', async () => {
  await open(seed(server, 1), { query: '?settings=panel' });
  const preview = page.frameLocator('iframe[title="Floating panel preview"]');
  await preview.locator('body[data-state="capturing"]').waitFor();
  await preview.locator('body[data-state="transcribing"]').waitFor();
  const saves = () => page.evaluate(() => window.__test.named('preferences_save').map((a) => a.preferences));

  await dialog().getByRole('button', { name: 'Dracula' }).click();
  await page.waitForFunction(() => window.__test.named('preferences_save').length === 1);
  assert.deepEqual((await saves())[0].panel_colors, { background: '#282a36', wave: '#bd93f9' });
  assert.equal(await dialog().getByRole('button', { name: 'Dracula' }).getAttribute('aria-pressed'), 'true');

  // Custom starts from the current colours and saves nothing until a field changes.
  await dialog().getByRole('button', { name: 'Custom' }).click();
  assert.equal(await dialog().getByLabel('Panel background').inputValue(), '#282a36');
  assert.equal((await saves()).length, 1);

  // A drag of the size slider is one save, after the last movement, with the final size.
  await dialog()
    .getByRole('slider', { name: 'Panel size' })
    .evaluate((slider) => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      for (const v of ['1.05', '1.25', '1.5']) {
        set.call(slider, v);
        slider.dispatchEvent(new Event('input', { bubbles: true }));
      }
    });
  await page.waitForFunction(() => window.__test.named('preferences_save').length === 2);
  await page.waitForTimeout(300);
  const all = await saves();
  assert.equal(all.length, 2);
  assert.equal(all[1].scale, 1.5);
  assert.deepEqual(all[1].panel_colors, { background: '#282a36', wave: '#bd93f9' });
  assert.equal(await page.locator('iframe[title="Floating panel preview"]').evaluate((f) => f.getBoundingClientRect().width), 168);

  await dialog().getByRole('button', { name: 'Never' }).click();
  await dialog().getByText('The panel is turned off.').waitFor();
  assert.equal(await page.locator('iframe[title="Floating panel preview"]').isHidden(), true);
});

test('the palette ranks actions, settings and dictations, and runs the chosen one from the keyboard', async () => {
  await open(seed(server, 4));
  await page.keyboard.press('Control+k');
  const field = page.getByRole('combobox', { name: 'Search dictations, settings and actions' });
  await field.waitFor();
  await field.fill('duck');
  const options = page.getByRole('option');
  await options.first().waitFor();
  await landed(() => options.allTextContents(), ['Reduce other audio while dictatingMicrophone & sound']);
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

// Privacy: in the guide a look at the cloud sends nothing there; the cloud is chosen with its own
// button, and choosing this PC chooses the local engine again.
test('the guide chooses an engine only when told: a look changes nothing, and this PC selects the local engine', async () => {
  const saved = structuredClone(server.state.settings);
  const toEngine = async () => {
    await open(seed(server, 1, { hosted: true, onboarding: { completed_version: 0, current_version: 1 } }), { ready: '.guide' });
    await page.getByRole('button', { name: 'Set up Velloran Dictate' }).click();
    await page.getByRole('button', { name: 'Continue', exact: true }).click();
  };
  const continueButton = () => page.getByRole('button', { name: 'Continue', exact: true });
  const selection = () => server.state.settings.transcription.selection;
  // The selected local model is not the one the engine has loaded: nothing is ready yet.
  server.state.settings.transcription.selection = { provider: 'local', model: 'whisper-base' };
  server.state.setupModels = [{ id: 'whisper-base', display_name: 'Whisper base', bytes: 148e6, input_languages: ['en'], weights: { state: 'installed' } }];
  try {
    // A key stored before the guide: looking at the cloud leaves the local engine selected.
    server.state.setupCloud = [
      { provider: 'openai', models: ['gpt-4o-transcribe'], credential: 'protected_store', check: { outcome: 'accepted', checked_at_ms: 1 } },
      { provider: 'gemini', models: ['gemini-3.8-flash'], credential: 'absent' },
    ];
    await toEngine();
    await page.getByRole('button', { name: /Use a cloud provider/ }).click();
    await page.getByRole('group', { name: 'OpenAI' }).waitFor();
    await page
      .getByText('Your OpenAI key is stored: choose Use OpenAI to transcribe with it, or finish a download. Recording already works either way.')
      .waitFor();
    assert.deepEqual(selection(), { provider: 'local', model: 'whisper-base' });
    assert.equal(await continueButton().isDisabled(), true);
    // Chosen with its button, the cloud is ready.
    await page.getByRole('group', { name: 'OpenAI' }).getByRole('button', { name: 'Use OpenAI' }).click();
    await page.getByText('Ready: gpt-4o-transcribe.', { exact: false }).waitFor();
    assert.deepEqual(selection(), { provider: 'openai', model: 'gpt-4o-transcribe' });
    assert.equal(await continueButton().isEnabled(), true);
    // This PC again: the local engine is selected, and no card says the cloud is ready.
    await page.getByRole('button', { name: /Run on this PC/ }).click();
    await landed(() => selection().provider, 'local');
    assert.deepEqual(selection(), { provider: 'local', model: 'whisper-base' });
    assert.equal(await page.getByText('Ready: gpt-4o-transcribe.', { exact: false }).count(), 0);
    await page.close();
    page = undefined;

    // No key yet: adding one stores it and chooses nothing until its provider is chosen.
    server.state.setupCloud = [
      { provider: 'openai', models: ['gpt-4o-transcribe'], credential: 'absent' },
      { provider: 'gemini', models: ['gemini-3.8-flash'], credential: 'absent' },
    ];
    await toEngine();
    await page.getByRole('button', { name: /Use a cloud provider/ }).click();
    await page.getByText('Finish the download, or add a key, before continuing. Recording already works either way.').waitFor();
    const gemini = page.getByRole('group', { name: 'Gemini' });
    await gemini.getByRole('button', { name: 'Add key…' }).click();
    await gemini.getByRole('button', { name: 'Replace key…' }).waitFor();
    assert.deepEqual(selection(), { provider: 'local', model: 'whisper-base' });
    await gemini.getByRole('button', { name: 'Use Gemini' }).click();
    const ready = page.getByText('Ready: gemini-3.8-flash.', { exact: false });
    await ready.waitFor();
    assert.deepEqual(selection(), { provider: 'gemini', model: 'gemini-3.8-flash' });
    assert.equal(await continueButton().isEnabled(), true);
    // Shown, not under the guide's bar, once the step has settled.
    await page.waitForFunction(
      (e) => {
        const r = e.getBoundingClientRect();
        const top = document.elementFromPoint(r.left + 10, r.bottom - 2);
        return top !== null && (top === e || e.contains(top));
      },
      await ready.elementHandle(),
      { timeout: 5000 },
    );
  } finally {
    delete server.state.setupCloud;
    delete server.state.setupModels;
    server.state.settings = saved;
  }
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

// A desktop that keeps shortcuts to itself: the section says what works, gives sway's lines to
// bind with the program's path, and reads well in every theme.
test('the shortcuts section names what this desktop offers and the commands to bind', async () => {
  const program = "'/opt/velloran dictate/quorin'";
  const desktop = swayDesktop(program);
  await open(seed(server, 1, { hosted: true, desktop, preferences: { recording: 'Ctrl+Shift+F9', toggle: false } }), {
    theme: themes[0],
    query: '?settings=shortcuts',
  });
  const section = dialog().locator('[data-section=shortcuts]:not([hidden])');
  for (const theme of themes) {
    if (theme !== themes[0]) await chooseTheme(page, theme);
    await section.getByText('What Velloran Dictate can do in a Wayland session.').waitFor();
    if (theme === themes[0]) {
      const commands = await section.locator('.bind-command').allTextContents();
      // sway's own lines for hold to talk: the start never repeats while the keys are held.
      assert.deepEqual(commands, [
        `bindsym --no-repeat Ctrl+Shift+F9 exec ${program} --dictation start`,
        `bindsym --release Ctrl+Shift+F9 exec ${program} --dictation stop`,
        `bindsym --no-repeat Ctrl+Shift+F10 exec ${program} --dictation cancel`,
      ]);
      await section.getByText('One paste keystroke through the compositor’s virtual keyboard.').waitFor();
      const text = await section.textContent();
      for (const id of ['zwp_', 'zwlr_', 'ext_data', 'XGrabKey']) assert.ok(!text.includes(id), id);
      await section.locator('.bind-command').last().scrollIntoViewIfNeeded();
      await dialog().screenshot({ path: path.join(shots, 'shortcuts-wayland.png'), animations: 'disabled' });
    }
    await checkAccessibility(page, `shortcuts on Wayland in ${theme}`);
  }
});

// A desktop whose portal refused the paste keyboard: the Pasting row says so, reads well in every
// theme, and its Ask again asks the desktop and shows the answer.
test('the shortcuts section shows a refused paste keyboard and asks again', async () => {
  const desktop = {
    session: 'wayland',
    shortcuts: 'org.freedesktop.portal.GlobalShortcuts',
    keyboard_observer: '',
    paste: 'org.freedesktop.portal.RemoteDesktop',
    clipboard: 'X11 CLIPBOARD',
    focus: '_NET_ACTIVE_WINDOW',
    panel: 'xdg_toplevel',
    own_shortcuts: true,
    observing_keys: false,
    commands: Object.fromEntries(['start', 'stop', 'toggle', 'cancel'].map((c) => [c, `quorin --dictation ${c}`])),
    paste_consent: 'refused',
  };
  await open(seed(server, 1, { hosted: true, desktop, preferences: { recording: 'Ctrl+Shift+F9', toggle: false } }), {
    theme: themes[0],
    query: '?settings=shortcuts',
  });
  const section = dialog().locator('[data-section=shortcuts]:not([hidden])');
  const ask = () => section.getByRole('button', { name: 'Ask again for keyboard access' });
  for (const theme of themes) {
    if (theme !== themes[0]) await chooseTheme(page, theme);
    await section.getByText(/Your desktop refused keyboard access/).waitFor();
    await checkAccessibility(page, `a refused paste keyboard in ${theme}`);
    if (theme === themes[0]) {
      await ask().scrollIntoViewIfNeeded();
      await dialog().screenshot({ path: path.join(shots, 'shortcuts-paste-refused.png'), animations: 'disabled' });
    }
  }
  await ask().click();
  await section.getByText('One paste keystroke through the desktop’s remote control service.').waitFor();
  assert.equal(await ask().count(), 0);
});

test('every settings section in Paper and Dark', async () => {
  for (const theme of ['paper', 'dark']) {
    await open(seed(server, 2), { theme, query: '?settings=general' });
    await dialog().waitFor();
    for (const button of await nav().locator('.settings-nav-item').all()) {
      await button.click();
      const id = new URL(page.url()).searchParams.get('settings');
      await dialog().locator(`[data-section=${id}]:not([hidden])`).waitFor();
      if (id === 'text') await dialog().getByText('Processor for text processing', { exact: true }).waitFor();
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.screenshot({ path: path.join(shots, `${id}-${theme}.png`), animations: 'disabled' });
      await checkAccessibility(page, `${id} in ${theme}`);
    }
    await page.close();
    page = undefined;
  }
});

// The sections whose controls show their state in colour (switches, chosen segments, fields,
// sliders and the panel preview), judged in each theme as the user chooses it.
test('the controls of the settings keep 3:1 against what they sit on in every theme', async () => {
  await open(seed(server, 2), { query: '?settings=shortcuts' });
  for (const theme of themes) {
    await chooseTheme(page, theme);
    for (const label of ['Shortcuts & pasting', 'Floating panel', 'General', 'Microphone & sound']) {
      await nav().locator('.settings-nav-item').filter({ hasText: label }).click();
      const id = new URL(page.url()).searchParams.get('settings');
      await dialog().locator(`[data-section=${id}]:not([hidden])`).waitFor();
      await checkAccessibility(page, `${label} in ${theme}`);
    }
  }
});

// A control that sits below its text follows it: the row is as tall as its text and control.
test('cards whose control sits below their text leave no empty band between them', async () => {
  const gap = (row) =>
    row.evaluate((r) => {
      const words = document.createRange();
      words.selectNodeContents(r.querySelector('.setting-text'));
      return r.querySelector('.setting-control').getBoundingClientRect().top - words.getBoundingClientRect().bottom;
    });
  await open(seed(server, 2), { query: '?settings=shortcuts' });
  for (const [section, title] of [
    ['shortcuts', 'How the shortcut behaves'],
    ['engine', 'I dictate in'],
    ['panel', 'When to show the panel'],
    ['microphone', 'Microphone device'],
  ]) {
    await page.goto(`${server.url}/index.html?settings=${section}`);
    const row = dialog()
      .locator('.setting-row')
      .filter({ has: page.getByText(title, { exact: true }) });
    assert.ok((await gap(row)) < 20, `${title}: ${await gap(row)} px between its text and its control`);
  }
  await page.close();
  await open(seed(server, 1, { hosted: true, onboarding: { completed_version: 0, current_version: 1 } }), { ready: '.guide' });
  await page.getByRole('button', { name: 'Set up Velloran Dictate' }).click();
  const microphone = page.locator('.setting-row').filter({ has: page.getByText('Microphone device', { exact: true }) });
  assert.ok((await gap(microphone)) < 20, `the guide's microphone card: ${await gap(microphone)} px between its text and its control`);
});

const MB = 1024 * 1024;

test('a reviewed clearing deletes the reviewed dictations and the storage bar shows the new sizes', async () => {
  // A second apart, so the four from today stay today even just after midnight.
  const config = seed(server, 6, {}, { step: 1000 });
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

  // The deletion reloads the page, which on a busy machine can load before the click returns.
  const reloaded = page.waitForEvent('load');
  await dialog().getByRole('button', { name: 'Delete permanently' }).click();
  await reloaded;
  await dialog()
    .getByRole('img', { name: /^Recordings / })
    .waitFor();
  assert.equal(
    await dialog()
      .getByRole('img', { name: /^Recordings / })
      .getAttribute('aria-label'),
    'Recordings 100 MB, Transcripts and settings 9.0 MB, Downloaded models 1.0 KB',
  );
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

test('the update card follows the shell from a check through a download to an installation, and shows each failure', async () => {
  const start = Date.UTC(2026, 11, 14, 9);
  await open(seed(server, 1, { hosted: true }), { query: '?settings=about', time: start });
  const card = dialog().getByRole('region', { name: 'Application updates' });
  const state = (text) => card.getByRole('status').filter({ hasText: text }).waitFor();
  const alert = (text) => card.getByRole('alert').filter({ hasText: text }).waitFor();
  const button = (name) => card.getByRole('button', { name, exact: true });
  const calls = (command) => page.evaluate((c) => window.__test.named(c).length, command);
  const shell = (patch) => page.evaluate((p) => window.__test.setUpdate(p), patch);
  // The shell's next status read, one second on.
  const nextRead = () => page.clock.runFor(1000);
  const settle = async (command, answer) => {
    await page.waitForFunction((c) => window.__test.holdingUpdate(c), command);
    await page.evaluate(([c, a]) => window.__test.settleUpdate(c, a), [command, answer]);
  };
  await state('Not checked yet');
  await card.getByText('Installed 0.36.0 · no successful check yet').waitFor();

  // The first check runs by itself ten seconds after the page starts.
  await page.clock.runFor(9000);
  assert.equal(await calls('updates_check'), 0);
  await page.clock.runFor(1000);
  await page.waitForFunction(() => window.__test.named('updates_check').length === 1);
  await shell({ stage: 'checking' });
  await nextRead();
  await state('Checking for updates');
  assert.equal(await button('Check for updates').isDisabled(), true);
  await settle('updates_check', { patch: { stage: 'available', available: '0.37.0', notes: 'Starts faster.', checked_at: start / 1000 } });
  await state('Version 0.37.0 is available');
  await card.getByText('Starts faster.').waitFor();
  await card.getByText(/^Installed 0\.36\.0 · last checked ./).waitFor();

  // A download shows its progress and can be cancelled; the release stays available.
  await button('Download 0.37.0').click();
  await shell({ stage: 'downloading', downloaded: 50 * MB, total: 100 * MB });
  await nextRead();
  await state('Downloading 0.37.0');
  await card.getByText('50 MB of 100 MB downloaded').waitFor();
  assert.equal(await card.locator('.update-progress > div').getAttribute('style'), 'width: 50%;');
  assert.equal(await button('Download 0.37.0').isDisabled(), true);
  await page.screenshot({ path: path.join(shots, 'about-updates-paper.png'), animations: 'disabled' });
  await button('Cancel download').click();
  await state('Update failed');
  await alert('Update download canceled.');

  await button('Download 0.37.0').click();
  await settle('updates_download', { patch: { stage: 'ready', downloaded: 100 * MB, error: null } });
  await state('Ready to install');
  await card.getByText('Finish any recording and transcription, then update and restart.').waitFor();
  assert.equal(await button('Check for updates').isDisabled(), true);

  // The take-down fails: the update stays ready with the reason.
  await button('Update and restart').click();
  await shell({ stage: 'installing' });
  await nextRead();
  await state('Preparing to update and restart');
  await settle('updates_install', { patch: { stage: 'ready', error: 'Saved audio could not be flushed. Update postponed.' } });
  await state('Update failed');
  await alert('Saved audio could not be flushed. Update postponed.');
  assert.equal(await button('Update and restart').isDisabled(), false);

  // Discarded, then a refused check and a failed one.
  await button('Discard download').click();
  await state('Not checked yet');
  await button('Check for updates').click();
  await settle('updates_check', { refusal: 'An update operation is already running.' });
  await state('Update failed');
  await alert('An update operation is already running.');
  await button('Check for updates').click();
  const forged = 'The update could not be authenticated. Check again or use a verified manual release.';
  await settle('updates_check', { patch: { stage: 'error', available: null, notes: null, error: forged } });
  await state('Could not check for updates');
  await alert(forged);
  assert.deepEqual(await page.evaluate(() => window.__test.calls.map((c) => c.command).filter((c) => c.startsWith('updates_') && c !== 'updates_status')), [
    'updates_check',
    'updates_download',
    'updates_cancel',
    'updates_download',
    'updates_install',
    'updates_cancel',
    'updates_check',
    'updates_check',
  ]);
  assert.deepEqual(await page.evaluate(() => window.__test.violations), []);
  await page.close();

  const updateStatus = { stage: 'downloading', available: '0.37.0', notes: 'Starts faster.', downloaded: 50 * MB, total: 100 * MB, checked_at: start / 1000 };
  await open(seed(server, 1, { hosted: true, updateStatus }), { theme: 'dark', query: '?settings=about', time: start });
  await dialog().getByRole('region', { name: 'Application updates' }).getByText('50 MB of 100 MB downloaded').waitFor();
  await page.screenshot({ path: path.join(shots, 'about-updates-dark.png'), animations: 'disabled' });
});
