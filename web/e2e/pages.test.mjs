// The built pages in Debian's chromium, served with the program's own security policy by a
// loopback stand-in of the page server, the local service and the shell's bridge.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, beforeEach, afterEach, test } from 'node:test';
import { addShell, checkAccessibility, openPage as openWith, startPages, visualText } from './server.mjs';
import { themes } from './themes-list.mjs';

let browser;
let server;
let dist;
let policy;
let page;

// Playwright's own default size.
const viewport = { width: 1280, height: 720 };

async function openPage(config = {}) {
  page = await openWith(browser, server.url, config, { viewport });
  return page;
}

const named = (name) => page.evaluate((n) => window.__test.named(n), name);
const sessionStates = async () =>
  (await named('session_event'))
    .map((a) => a.message)
    .filter((m) => m.kind === 'snapshot')
    .map((m) => m.state);
const state = (value) => page.locator(`.home[data-session=${value}]`).waitFor();

async function dictate() {
  await page.getByTestId('start').click();
  await state('capturing');
  await page.getByTestId('stop').click();
}

before(async () => {
  ({ dist, policy, server, browser } = await startPages());
});
after(async () => {
  await browser?.close();
  await server?.close();
});
beforeEach(() => {
  server.state.holdJobs = false;
  server.state.transcriptions.length = 0;
});
afterEach(async () => {
  if (page) assert.deepEqual(await page.evaluate(() => window.__test.violations), []);
  await page?.close();
  page = undefined;
});

test('a whole dictation: start, provisional text, stop, the job followed to its text, delivered', async () => {
  await openPage();
  // Exactly "Ready": while the settings are still on their way the chip says "Model not ready".
  await page.getByTestId('status-title').getByText('Ready', { exact: true }).waitFor();
  assert.equal(await page.getByTestId('status-detail').textContent(), 'whisper-small · on this PC');
  await page.getByTestId('start').click();
  await state('capturing');
  await page.getByTestId('preview').getByText('Hello from the preview').waitFor();
  const [start] = await named('capture_start');
  const [preview] = await named('capture_preview_start');
  assert.equal(preview.id, start.id);
  assert.deepEqual([preview.options.selection, preview.options.cleanup], [{ provider: 'local', model: 'whisper-small' }, { mode: 'off' }]);
  await page.getByTestId('stop').click();
  await state('success');
  await page.getByTestId('delivery').getByText('Pasted into Text Editor').waitFor();

  assert.deepEqual(await named('capture_stop'), [{ transcribe: true }]);
  assert.deepEqual(await named('capture_import'), [{ id: start.id }]);
  const [request] = server.state.transcriptions;
  assert.equal(request.recording_id, start.id);
  assert.deepEqual(request.options.cleanup, { mode: 'off' });
  assert.deepEqual(request.options.vocabulary.hints, ['Quorin']);
  const [delivered] = await named('deliver_transcript');
  assert.deepEqual(delivered, { sessionId: start.id, jobId: [...server.state.jobs.keys()][0], text: 'Hello there, processed.' });
  const states = await sessionStates();
  assert.deepEqual([...new Set(states)], ['idle', 'requesting', 'capturing', 'saving', 'queued', 'transcribing', 'success']);
  assert.equal(await page.evaluate(() => window.quorinDesktopSnapshot().state), 'success');
  await page.screenshot({ path: path.join(process.env.QUORIN_SCREENSHOTS ?? '/tmp', 'quorin-main-page.png') });
});

// The shell's command, as a shortcut sends it.
const shellCommand = (action) =>
  page.evaluate((a) => {
    const { epoch, session_id } = window.quorinDesktopSnapshot();
    const session = a === 'start' ? crypto.randomUUID() : session_id;
    window.__test.emit('quorin-command', { version: 1, kind: 'command', epoch, command_id: crypto.randomUUID(), action: a, session_id: session });
  }, action);

test('a dictation started while the settings still load is transcribed once they arrive', async () => {
  let release;
  server.state.setupGate = new Promise((resolve) => (release = resolve));
  try {
    await openPage();
    await page.waitForFunction(() => window.quorinDesktopSnapshot?.().state === 'idle');
    await shellCommand('start');
    await state('capturing');
    await shellCommand('stop');
    await page.waitForFunction(() => ['saving', 'saved'].includes(window.quorinDesktopSnapshot().state));
  } finally {
    server.state.setupGate = null;
    release();
  }
  await state('success');
  assert.equal(server.state.transcriptions.length, 1);
  // The next dictation is not held behind it.
  await shellCommand('start');
  await state('capturing');
  await shellCommand('stop');
  await page.waitForFunction(() => window.__test.named('deliver_transcript').length === 2);
});

test('a start from the shell while a capture runs is refused as busy', async () => {
  await openPage();
  await page.getByTestId('start').click();
  await state('capturing');
  const second = '0f8fad5b-d9cb-469f-a165-70867728950e';
  await page.evaluate((id) => {
    const { epoch } = window.quorinDesktopSnapshot();
    window.__test.emit('quorin-command', { version: 1, kind: 'command', epoch, command_id: crypto.randomUUID(), action: 'start', session_id: id });
  }, second);
  await page.waitForFunction(() => window.__test.named('session_refused').length > 0);
  assert.deepEqual(await named('session_refused'), [{ sessionId: second, code: 'busy' }]);
  await state('capturing');
});

test('a cancelled dictation can be kept within the undo window, else it is deleted after it', async () => {
  await openPage();
  await page.getByTestId('start').click();
  await state('capturing');
  await page.getByTestId('cancel').click();
  await state('canceled');
  await page.getByRole('button', { name: 'Undo' }).click();
  await page.getByRole('status').getByText('Kept. It’s in your history, not transcribed.').waitFor();

  await page.getByTestId('start').first().click();
  await state('capturing');
  const [, second] = await named('capture_start');
  await page.getByTestId('cancel').click();
  await state('canceled');
  await page.waitForFunction(() => window.__test.named('capture_delete').length > 0, null, { timeout: 8000 });
  assert.deepEqual(await named('capture_delete'), [{ id: second.id }]);
  assert.equal(server.state.transcriptions.length, 0);
});

test('a dictation still being transcribed when the next starts is detached and still pasted', async () => {
  await openPage();
  server.state.holdJobs = true;
  await dictate();
  await state('queued');
  const [first] = await named('capture_start');
  await page.getByTestId('start').click();
  await state('capturing');
  await page.getByTestId('waiting').getByText('One earlier dictation is still being inserted.').waitFor();
  server.state.holdJobs = false;
  await page.waitForFunction(() => window.__test.named('deliver_transcript').length > 0);
  assert.equal((await named('deliver_transcript'))[0].sessionId, first.id);
  await page.getByTestId('waiting').waitFor({ state: 'detached' });
  assert.deepEqual(await named('session_waiting'), [{ count: 1 }, { count: 0 }]);
  await state('capturing');
});

test('the page keeps retrying to open the saved dictations, backing off, and "Retry now" tries at once', async () => {
  page = await openWith(browser, server.url, { attemptsFailures: 1000 }, { viewport, time: Date.UTC(2026, 0, 1) });
  await page.getByRole('alert').getByText('Your saved dictations could not be opened yet').waitFor();
  const tries = async () => (await named('saved_attempts')).length;
  assert.equal(await tries(), 1);
  await page.clock.runFor(999);
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(await tries(), 1);
  await page.clock.runFor(1);
  await page.waitForFunction(() => window.__test.named('saved_attempts').length === 2);
  await page.clock.runFor(2000);
  await page.waitForFunction(() => window.__test.named('saved_attempts').length === 3);
  await page.getByRole('button', { name: 'Retry now' }).click();
  await page.waitForFunction(() => window.__test.named('saved_attempts').length === 4);
  await page.evaluate(() => window.__test.failOpening(0));
  await page.getByRole('button', { name: 'Retry now' }).click();
  await page.getByTestId('start').waitFor();
});

test('every page runs under the program’s security policy', async () => {
  const scripts = [];
  for (const dir of ['', 'assets'])
    for (const name of await readdir(path.join(dist, dir)))
      if (name.endsWith('.js'))
        scripts.push(
          createHash('sha256')
            .update(await readFile(path.join(dist, dir, name)))
            .digest('base64'),
        );
  for (const hash of scripts) assert.ok(policy.includes(`'sha256-${hash}'`), `the policy names script ${hash}`);

  await openPage();
  await page.getByTestId('start').waitFor();
  for (const html of ['/index.html', '/desktop-overlay.html', '/desktop-tray.html']) {
    const reply = await page.request.get(`${server.url}${html}`);
    assert.equal(reply.headers()['content-security-policy'], policy);
  }
  const other = `http://localhost:${server.port}`;
  const found = await page.evaluate(async (otherOrigin) => {
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true';
    document.body.append(script);
    const div = document.createElement('div');
    div.setAttribute('onclick', 'window.__handlerRan = true');
    div.setAttribute('style', 'color: rgb(1, 2, 3)');
    document.body.append(div);
    div.click();
    const styled = getComputedStyle(div).color;
    const outside = await fetch(`${otherOrigin}/api/v1/health`).then(
      () => 'reached',
      () => 'blocked',
    );
    const service = (await fetch('/api/v1/health')).status;
    const audioReply = await fetch('/native/audio/1b4e28ba-2fa1-41d2-883f-0016d3cca427');
    const blob = await audioReply.blob();
    const blobUrl = URL.createObjectURL(blob);
    const blobRead = (await (await fetch(blobUrl)).arrayBuffer()).byteLength === blob.size;
    const audio = new Audio(blobUrl);
    const played = await new Promise((resolve) => {
      audio.onloadedmetadata = () => resolve(audio.duration > 0);
      audio.onerror = () => resolve(false);
    });
    const image = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(true);
      img.onerror = () => resolve(false);
      img.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
    });
    const font = await new FontFace('Outside', `url(${otherOrigin}/font.woff2)`).load().then(
      () => 'loaded',
      () => 'blocked',
    );
    const frame = document.createElement('iframe');
    frame.src = '/desktop-tray.html';
    document.body.append(frame);
    await new Promise((resolve) => (frame.onload = resolve));
    const ownFrame = frame.contentDocument?.title ?? '';
    frame.remove();
    await wait(50);
    return {
      inline: window.__inlineRan ?? false,
      handler: window.__handlerRan ?? false,
      styled,
      outside,
      service,
      audio: audioReply.status,
      blobRead,
      played,
      image,
      font,
      ownFrame,
    };
  }, other);
  assert.deepEqual(found, {
    inline: false,
    handler: false,
    styled: 'rgb(1, 2, 3)',
    outside: 'blocked',
    service: 200,
    audio: 200,
    blobRead: true,
    played: true,
    image: true,
    font: 'blocked',
    ownFrame: 'Menu',
  });
  const violations = await page.evaluate(() => window.__test.violations.splice(0));
  assert.ok(
    violations.some((v) => v.startsWith('script-src-elem')),
    violations.join(', '),
  );
  assert.ok(
    violations.some((v) => v.startsWith('connect-src')),
    violations.join(', '),
  );
  assert.ok(
    violations.some((v) => v.startsWith('font-src')),
    violations.join(', '),
  );
});

// The floating panel at its real size, fed the main page's snapshots and levels as the shell
// relays them, in the panel themes the main page sends for Paper and Dark.
test('the floating panel draws each state of a dictation, in Paper and Dark', async () => {
  const snapshot = (state, revision, more = {}) => ({
    version: 1,
    kind: 'snapshot',
    epoch: '6b1f2c8e-4d3a-4f5b-9e7c-1a2b3c4d5e6f',
    revision,
    session_id: '0f9e8d7c-6b5a-4c3d-8e2f-1a0b9c8d7e6f',
    job_id: null,
    state,
    audio_saved: true,
    error_code: null,
    ...more,
  });
  for (const theme of ['paper', 'dark']) {
    page = await browser.newPage();
    await page.addInitScript((t) => localStorage.setItem('quorin-theme', t), theme);
    await addShell(page);
    await page.goto(`${server.url}/index.html`);
    await page.waitForFunction(() => window.__test.named('preferences_theme').length > 0);
    const [{ theme: colours }] = await named('preferences_theme');
    await page.close();

    page = await browser.newPage({ viewport: { width: 112, height: 44 } });
    await addShell(page);
    await page.goto(`${server.url}/desktop-overlay.html`);
    await page.waitForFunction(() => window.__test.named('overlay_action').some((a) => a.action === 'ready'));
    const emit = (event, payload) => page.evaluate(([e, p]) => window.__test.emit(e, p), [event, payload]);
    await emit('quorin-theme', colours);
    await emit('quorin-preferences', { completion_hold_ms: 1200, auto_dismiss: false, reduced_motion: false, visibility: 'recording', scale: 1 });

    // Listening: the elapsed time ticks (only while recording), and the bars follow the levels,
    // the loudest newest in the middle.
    await emit('quorin-session', snapshot('capturing', 1));
    await page.waitForFunction(() => document.querySelector('.elapsed').textContent === '0:00');
    for (const [sequence, rms] of [
      [0, 0.01],
      [1, 0.04],
    ])
      await emit('quorin-session', {
        version: 1,
        kind: 'level',
        epoch: snapshot('x', 1).epoch,
        revision: 1,
        session_id: snapshot('x', 1).session_id,
        sequence,
        rms,
        peak: 0.2,
      });
    const heights = await page.locator('.bars i').evaluateAll((bars) => bars.map((b) => b.getBoundingClientRect().height));
    assert.equal(heights.length, 11);
    assert.equal(Math.max(...heights), heights[5]);
    assert.ok(heights[5] > heights[4] && heights[4] > heights[0], heights.join(', '));

    // Working: the dots arrive once, at the stop. From there to the text nothing arrives again,
    // since each frame then is time the text waits for. The animations are read in the same task
    // as the snapshot: a busy machine may let a short one end before a later read.
    const arrivalsAfter = (message) =>
      page.evaluate((m) => {
        window.__test.emit('quorin-session', m);
        return document.getAnimations().filter((a) => a.animationName === 'arrive').length;
      }, message);
    assert.ok((await arrivalsAfter(snapshot('saving', 2))) > 0, 'the dots arrive');
    await page.waitForFunction(() => document.getAnimations().every((a) => a.animationName !== 'arrive'));
    for (const [state, revision] of [
      ['saved', 3],
      ['queued', 4],
      ['transcribing', 5],
    ])
      assert.equal(await arrivalsAfter(snapshot(state, revision)), 0, state);
    // Three dots, each with its faint base under the fill that moves across them.
    await page.waitForFunction(() => [...document.querySelectorAll('.dots i')].some((d) => d.style.backgroundImage));
    const dots = await page.locator('.dots i').evaluateAll((all) => all.map((d) => getComputedStyle(d).backgroundColor));
    for (const base of dots) assert.notEqual(base, 'rgba(0, 0, 0, 0)', 'an unfilled dot still shows');

    // Saved, with earlier dictations still to insert: the word, the controls and the count mark,
    // which pass the accessibility check.
    await emit('quorin-session', snapshot('saved', 6));
    await emit('quorin-waiting', { count: 2 });
    await page.locator('.word').getByText('Saved').waitFor();
    // The count is drawn in the pill's fill colour, on the accent that reads on that fill.
    const mark = await page.locator('.waiting').evaluate((w) => [getComputedStyle(w).color, getComputedStyle(document.querySelector('.pill')).backgroundColor]);
    assert.equal(mark[0], mark[1]);
    // A floating control rather than a document: it has no main landmark or page heading.
    await checkAccessibility(page, `saved panel in ${theme}`, { skip: ['landmark-one-main', 'page-has-heading-one'] });
    // Failed: on hover the word gives way to the controls.
    await emit('quorin-session', snapshot('error', 7, { error_code: 'provider_failed' }));
    await page.locator('.pill').hover();
    assert.equal(await page.locator('.word').evaluate((w) => getComputedStyle(w).visibility), 'hidden');
    assert.deepEqual(await page.locator('.controls button:not([hidden])').evaluateAll((b) => b.map((x) => x.dataset.action)), ['retry', 'open', 'dismiss']);
    await page.screenshot({ path: path.join(process.env.QUORIN_SCREENSHOTS ?? '/tmp', `panel-error-${theme}.png`) });
    await page.close();
    page = undefined;
  }
});

test('the tray menu keeps its trailing keys inside, shows whole model names and aligns a Hebrew transcript right', async () => {
  page = await browser.newPage();
  await addShell(page);
  await page.goto(`${server.url}/desktop-tray.html`);
  const action = (id, label, extra = {}) => ({ kind: 'action', id, label, detail: '', keys: false, icon: '', enabled: true, ...extra });
  const engine = (precision) => ({
    kind: 'check',
    id: `model:local:whisper-large-v3-turbo-${precision}`,
    label: `Whisper large-v3-turbo · ${precision.toUpperCase()}`,
    detail: 'Not downloaded',
    keys: false,
    icon: '',
    enabled: false,
    checked: false,
  });
  const rows = [
    action('dictate', 'Start dictation', { detail: 'Ctrl+Shift+F9', keys: true, icon: 'mic' }),
    action('cancel', 'Discard dictation', { detail: 'Ctrl+Shift+F10', keys: true, icon: 'trash' }),
    { kind: 'heading', label: 'Last dictation', at_ms: null },
    { kind: 'note', label: '“שלום, הפגישה עוברת ליום חמישי בבוקר”', detail: '' },
    { kind: 'submenu', label: 'Speech model', detail: 'Whisper large-v3-turbo', icon: 'engine', enabled: true, rows: ['q5_0', 'q8_0', 'f16'].map(engine) },
  ];
  await page.evaluate((r) => window.__test.emit('quorin-tray-menu', { rows: r, max_width: 1920, max_height: 1080, direction: 'ltr' }), rows);
  await page.locator('#panel:not([hidden])').waitFor();

  const inside = () =>
    page.evaluate(() => {
      const panel = document.getElementById('rows').getBoundingClientRect();
      return [...document.querySelectorAll('.trail')].map((t) => panel.right - t.getBoundingClientRect().right);
    });
  for (const gap of await inside()) assert.ok(gap >= 10, `a trailing value ${gap}px from the menu's edge`);
  const note = page.locator('.note-text');
  assert.equal(await note.evaluate((n) => getComputedStyle(n).direction), 'rtl');
  const noteBox = await page.locator('.note').boundingBox();
  const textRight = await note.evaluate((n) => {
    const range = document.createRange();
    range.selectNodeContents(n);
    return range.getBoundingClientRect().right;
  });
  assert.ok(noteBox.x + noteBox.width - textRight <= 12, 'the Hebrew text ends at the right edge');

  await page.getByRole('menuitem', { name: /Speech model/ }).click();
  await page.locator('.back-button').waitFor();
  const labels = await page.locator('.row .label').evaluateAll((all) => all.map((l) => ({ text: l.textContent, whole: l.scrollWidth <= l.clientWidth })));
  assert.deepEqual(
    labels.map((l) => l.text),
    ['Whisper large-v3-turbo · Q5_0', 'Whisper large-v3-turbo · Q8_0', 'Whisper large-v3-turbo · F16'],
  );
  for (const l of labels) assert.ok(l.whole, `${l.text} is cut`);
  for (const gap of await inside()) assert.ok(gap >= 10, `a trailing value ${gap}px from the menu's edge`);
});

test('a right-to-left tray menu mirrors its rows, while its keys, times and labels read as in a left-to-right one', async () => {
  page = await browser.newPage();
  await addShell(page);
  await page.goto(`${server.url}/desktop-tray.html`);
  const rows = [
    { kind: 'status', id: 'open', label: 'Recording', detail: 'Whisper small · on this PC', tone: 'recording', since_ms: Date.now() - 65_000 },
    { kind: 'action', id: 'dictate', label: 'Stop dictation', detail: 'Ctrl+Shift+F9', keys: true, icon: 'mic', enabled: true },
    { kind: 'heading', label: 'Last dictation', at_ms: Date.now() - 60_000 },
    { kind: 'action', id: 'copy', label: 'Copy last dictation…', detail: '12 words', keys: false, icon: 'copy', enabled: true },
  ];
  const read = {};
  for (const direction of ['ltr', 'rtl']) {
    await page.evaluate(([r, d]) => window.__test.emit('quorin-tray-menu', { rows: r, max_width: 1920, max_height: 1080, direction: d }), [rows, direction]);
    await page.locator(`html[dir=${direction}] #panel:not([hidden])`).waitFor();
    read[direction] = {};
    for (const part of ['.status-detail', '.keys', '.heading', '.row[data-id=copy] .label', '.row[data-id=copy] .trail'])
      read[direction][part] = await visualText(page.locator(part).first());
    // The elapsed time moves on each second.
    assert.match(await visualText(page.locator('.status-title')), /^Recording·1:0[5-9]$/);
  }
  assert.deepEqual(read.rtl, read.ltr);
  assert.equal(read.rtl['.keys'], 'CtrlShiftF9');
});

test('the tray menu’s switches keep 3:1 against what they sit on in every theme', async () => {
  // The panel theme the main window sends the shell for each theme of the catalogue.
  const main = await openWith(browser, server.url, {}, {});
  const sent = [];
  for (const id of themes) {
    await main.evaluate((t) => localStorage.setItem('quorin-theme', t), id);
    await main.reload();
    await main.waitForFunction(() => window.__test.named('preferences_theme').length > 0);
    sent.push([id, await main.evaluate(() => window.__test.named('preferences_theme').at(-1).theme)]);
  }
  await main.close();
  page = await browser.newPage();
  await addShell(page);
  await page.goto(`${server.url}/desktop-tray.html`);
  const toggle = (id, checked) => ({
    kind: 'switch',
    id,
    label: `Sounds ${checked ? 'on' : 'off'}`,
    detail: '',
    keys: false,
    icon: '',
    enabled: true,
    checked,
  });
  const rows = [toggle('sounds-on', true), toggle('sounds-off', false)];
  for (const [id, theme] of sent) {
    await page.evaluate(
      ([r, t]) => window.__test.emit('quorin-tray-menu', { rows: r, max_width: 1920, max_height: 1080, direction: 'ltr', theme: t }),
      [rows, theme],
    );
    await page.locator('#panel:not([hidden])').waitFor();
    await checkAccessibility(page, `tray menu in ${id}`, { skip: ['landmark-one-main', 'page-has-heading-one', 'region'] });
  }
});
