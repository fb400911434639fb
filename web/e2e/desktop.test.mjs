// What the main window says of this desktop's shortcuts in Debian's chromium: on a desktop that
// keeps the keys to itself, the guide's steps and the window's one start-up notice give the
// commands to bind with copy buttons and claim no chord; the keys a shortcut service gave are
// shown wherever the shortcut is; the views reflow down to 480 px (screenshots saved).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, test } from 'node:test';
import { swayDesktop } from './desktops.mjs';
import { seed } from './fixtures.mjs';
import { checkAccessibility, openPage, startPages } from './server.mjs';

const shots = path.join(process.env.QUORIN_SCREENSHOTS ?? '/tmp', 'desktop');
mkdirSync(shots, { recursive: true });

const program = '/usr/lib/quorin/quorin';
// sway without a shortcut service, and no tray: the shell says the notice is due.
const sway = { ...swayDesktop(program), tray: false, notice: 'commands' };
const portal = {
  ...swayDesktop(program),
  shortcuts: 'org.freedesktop.portal.GlobalShortcuts',
  own_shortcuts: true,
  shortcuts_answer: '',
  assigned: { recording: 'CTRL SHIFT F8', cancel: 'CTRL+SHIFT+F10' },
  notice: 'keys',
};
const guide = { hosted: true, onboarding: { completed_version: 0, current_version: 1 } };

let browser;
let server;
let page;

async function open(config, { ready = '.home', width = 1120 } = {}) {
  page = await openPage(browser, server.url, config, { viewport: { width, height: 760 } });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.locator(ready).first().waitFor();
  return page;
}

const continueButton = () => page.getByRole('button', { name: 'Continue', exact: true });
const heading = (name) => page.getByRole('heading', { name, level: 1 }).waitFor();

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

test('on a desktop that keeps its keys, the guide gives the commands, waits for them and claims no chord or tray', async () => {
  await open(seed(server, 1, { ...guide, desktop: sway, preferences: { recording: 'Ctrl+Shift+F9', toggle: true } }), { ready: '.guide' });
  await page.getByRole('button', { name: 'Set up Velloran Dictate' }).click();
  await continueButton().click();
  await continueButton().click();

  await heading('Your dictation shortcut');
  const body = page.locator('.guide-body');
  const commands = await body.locator('.bind-command').allTextContents();
  // sway's own configuration lines: one press, never repeated while the key is held.
  assert.deepEqual(commands, [
    `bindsym --no-repeat Ctrl+Shift+F9 exec ${program} --dictation toggle`,
    `bindsym --no-repeat Ctrl+Shift+F10 exec ${program} --dictation cancel`,
  ]);
  const step = await body.innerText();
  for (const wrong of ['This combination works everywhere', 'Settings → Shortcuts', 'keyboard settings', 'the tray menu'])
    assert.ok(!step.includes(wrong), wrong);
  assert.ok(step.includes('~/.config/sway/config'), step);
  // Settings cannot open during the guide: it is pointed to for later only.
  assert.ok(step.includes('Once this guide is done, you can turn it off, move it or shrink it in Settings → Floating panel.'), step);
  assert.equal(await body.locator('.key-caps').count(), 0);
  // Each command copies as it is shown.
  await body.getByRole('button', { name: 'Copy the command: Press to start and stop' }).click();
  await body.getByRole('button', { name: 'Copied the command: Press to start and stop' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `bindsym --no-repeat Ctrl+Shift+F9 exec ${program} --dictation toggle`);
  await checkAccessibility(page, 'the guide’s commands to bind');
  await page.screenshot({ path: path.join(shots, 'guide-commands.png'), fullPage: true });

  await continueButton().click();
  await heading('Now say something');
  await page.getByText('Press the shortcut you added in your desktop’s keyboard settings', { exact: false }).waitFor();
  await page.getByText('Waiting for your desktop’s shortcut').waitFor();
  assert.equal(await body.locator('.key-caps').count(), 0);
  // A dictation the desktop's binding starts is the step's.
  await page.waitForFunction(() => typeof window.quorinDesktopSnapshot === 'function');
  await page.evaluate(() => {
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
  await page.getByRole('status').filter({ hasText: 'Listening' }).waitFor();
  await page.getByText('Got it — keep talking').waitFor();
  await page.getByRole('button', { name: 'Stop now' }).click();
  await page.getByRole('blockquote', { name: 'What you said' }).waitFor();
  await continueButton().click();

  await heading('You are set up');
  const ready = await body.innerText();
  assert.ok(ready.includes('Once added in your desktop’s keyboard settings, your shortcut dictates into any application'), ready);
  for (const wrong of ['hidden in the tray', 'running in the tray']) assert.ok(!ready.includes(wrong), wrong);
  assert.equal(await body.locator('.key-caps').count(), 0);
});

test('the start-up notice shows once in the window, with sway’s lines to copy, until it is closed for the run or for good', async () => {
  for (const [button, forGood] of [
    ['Close this notice', false],
    ['Don’t show again', true],
  ]) {
    await open(seed(server, 2, { hosted: true, desktop: sway, preferences: { recording: 'Ctrl+Shift+F9', toggle: false } }));
    const notice = page.getByRole('region', { name: 'Shortcuts on this desktop' });
    await notice.getByText('This desktop keeps keyboard shortcuts to itself.', { exact: false }).waitFor();
    await notice.getByText('The tray icon is not available on this desktop', { exact: false }).waitFor();
    assert.equal(await page.getByRole('region', { name: 'Shortcuts on this desktop' }).count(), 1);
    // Hold to talk: the start never repeats while the keys are held, the stop comes on their release.
    assert.deepEqual(await notice.locator('.bind-command').allTextContents(), [
      `bindsym --no-repeat Ctrl+Shift+F9 exec ${program} --dictation start`,
      `bindsym --release Ctrl+Shift+F9 exec ${program} --dictation stop`,
      `bindsym --no-repeat Ctrl+Shift+F10 exec ${program} --dictation cancel`,
    ]);
    assert.equal(await notice.getByRole('button', { name: /^Copy the command/ }).count(), 3);
    if (!forGood) {
      await checkAccessibility(page, 'the start-up notice');
      await page.screenshot({ path: path.join(shots, 'notice.png') });
    }
    await notice.getByRole('button', { name: button }).click();
    await notice.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => window.__noticeClosedForGood === true), forGood);
    await page.close();
    page = undefined;
  }
});

test('where the desktop runs the shortcuts, the settings show its lines, and no chord of the program’s to change', async () => {
  await open(seed(server, 2, { hosted: true, desktop: { ...sway, notice: '' }, preferences: { recording: 'Ctrl+Shift+F9', toggle: false } }));
  await page.keyboard.press('Control+Comma');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('button', { name: /Shortcuts & pasting/ }).click();
  const section = dialog.locator('[data-section=shortcuts]:not([hidden])');
  await section.getByText('Your desktop starts and stops dictation with the shortcut you add', { exact: false }).waitFor();
  assert.equal(await section.locator('.key-caps').count(), 0);
  assert.equal(await section.getByRole('button', { name: /^Change the/ }).count(), 0);
  assert.equal(await section.getByText('In your desktop’s settings', { exact: true }).count(), 2);
  assert.deepEqual(await section.locator('.bind-command').allTextContents(), [
    `bindsym --no-repeat Ctrl+Shift+F9 exec ${program} --dictation start`,
    `bindsym --release Ctrl+Shift+F9 exec ${program} --dictation stop`,
    `bindsym --no-repeat Ctrl+Shift+F10 exec ${program} --dictation cancel`,
  ]);
  const text = await section.innerText();
  assert.ok(text.includes('Add these lines to your sway configuration (~/.config/sway/config), then run swaymsg reload.'), text);
  // Without a tray, the general section sends nobody to its menu.
  await dialog.getByRole('button', { name: /General/ }).click();
  const general = dialog.locator('[data-section=general]:not([hidden])');
  await general.getByText('Closing the window minimises it, as this desktop has no tray', { exact: false }).waitFor();
  assert.ok(!(await general.innerText()).includes('tray menu'));
  await dialog.getByRole('button', { name: /Appearance/ }).click();
  const appearance = dialog.locator('[data-section=appearance]:not([hidden])');
  await appearance.getByText('Applies to the whole application: the window, its title bar, and the floating recording panel.').waitFor();
});

test('the keys the desktop gave show wherever the shortcut does, as the settings show keys', async () => {
  await open(seed(server, 1, { hosted: true, desktop: portal, preferences: { recording: 'Ctrl+Shift+F9', cancel: 'Ctrl+Shift+F10', toggle: false } }));
  const notice = page.getByRole('region', { name: 'Shortcuts on this desktop' });
  await notice.getByText('These shortcuts work everywhere on the desktop: dictation Ctrl+Shift+F8, discard Ctrl+Shift+F10.', { exact: false }).waitFor();
  await page.locator('.dock-hint .chord').waitFor();
  assert.deepEqual(await page.locator('.dock-hint .chord kbd').allTextContents(), ['Ctrl', 'Shift', 'F8']);

  await page.keyboard.press('Control+Comma');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('button', { name: /Shortcuts & pasting/ }).click();
  const section = dialog.locator('[data-section=shortcuts]:not([hidden])');
  await section.locator('.key-caps[aria-label="Ctrl+Shift+F8"]').waitFor();
  const text = await section.innerText();
  assert.ok(text.includes('dictation Ctrl+Shift+F8'), text);
  for (const raw of ['CTRL', 'Win with another modifier', 'another modifier']) assert.ok(!text.includes(raw), raw);
  await page.close();

  // The guide's shortcut and practice steps show them too.
  await open(seed(server, 1, { ...guide, desktop: portal, preferences: { recording: 'Ctrl+Shift+F9', toggle: false } }), { ready: '.guide' });
  await page.getByRole('button', { name: 'Set up Velloran Dictate' }).click();
  await continueButton().click();
  await continueButton().click();
  await heading('Your dictation shortcut');
  const caps = () => page.locator('.guide-body .key-caps').evaluateAll((all) => all.map((c) => c.getAttribute('aria-label')));
  assert.deepEqual(await caps(), ['Ctrl+Shift+F8', 'Ctrl+Shift+F10']);
  await continueButton().click();
  await heading('Now say something');
  assert.deepEqual(await caps(), ['Ctrl+Shift+F8']);
});

test('the window, its settings and the guide reflow down to 480 px without clipping their text', async () => {
  // Whether any text of the view runs past its box's edge, or past the window's, once the view has
  // settled: its fonts loaded, no fade or move under way, and its boxes where they were a frame
  // before (a loaded machine lays a view out over many frames).
  const clipped = async () => {
    await page.evaluate(async () => {
      await document.fonts.ready;
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const boxes = () => JSON.stringify([...document.querySelectorAll('.shell *')].map((e) => [e.offsetLeft, e.offsetTop, e.offsetWidth, e.offsetHeight]));
      // A view that never keeps still is measured as it is after a few seconds.
      for (let last = null, now = boxes(), round = 0; now !== last && round < 100; last = now, now = boxes(), round += 1) {
        const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
        await Promise.all(ending.map((a) => a.finished.catch(() => {})));
        await frame();
        await frame();
      }
    });
    return page.evaluate(() =>
      [...document.querySelectorAll('.shell p, .shell strong, .shell span, .shell code, .shell h1, .shell h2, .shell button')]
        .filter((e) => e.checkVisibility() && !e.closest('.sr-only') && e.getBoundingClientRect().width > 1)
        .filter((e) => {
          const style = getComputedStyle(e);
          const r = e.getBoundingClientRect();
          const overflows = e.scrollWidth > e.clientWidth + 1 && style.overflowX !== 'auto' && style.display !== 'inline';
          return overflows || r.right > window.innerWidth + 1;
        })
        .map((e) => `${e.tagName.toLowerCase()}.${e.className}: ${e.textContent.slice(0, 40)}`),
    );
  };
  for (const width of [640, 480]) {
    await open(seed(server, 3, { hosted: true, desktop: sway }), { width });
    // The rows it measures, each with its transcript and copy button.
    await page.locator('.history-row .icon-button').nth(2).waitFor();
    assert.deepEqual(await clipped(), [], `home at ${width} px`);
    await page.screenshot({ path: path.join(shots, `home-${width}.png`) });
    await page.keyboard.press('Control+Comma');
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await dialog.getByRole('button', { name: /Shortcuts & pasting/ }).click();
    await dialog.getByRole('heading', { name: 'Shortcuts & pasting', level: 2 }).waitFor();
    assert.deepEqual(await clipped(), [], `shortcut settings at ${width} px`);
    await page.screenshot({ path: path.join(shots, `settings-${width}.png`) });
    await page.close();
    page = undefined;

    await open(seed(server, 1, { ...guide, desktop: sway }), { ready: '.guide', width });
    await page.getByRole('button', { name: 'Set up Velloran Dictate' }).click();
    await continueButton().click();
    await continueButton().click();
    await heading('Your dictation shortcut');
    assert.deepEqual(await clipped(), [], `the guide at ${width} px`);
    await page.screenshot({ path: path.join(shots, `guide-${width}.png`) });
    if (width !== 480) {
      await page.close();
      page = undefined;
    }
  }
});

test('a change that could not be put back is told in the window at each start, until it is dismissed', async () => {
  const portable = { sync_available: true, last_import: null, kept: [], theme: null, sync: null, journal_set_aside: true };
  await open(seed(server, 2, { hosted: true, desktop: { ...sway, notice: '' }, portable }));
  const notice = page.getByRole('region', { name: 'An interrupted change' });
  await notice.getByText('the record needed to undo it was damaged, so it was kept aside', { exact: false }).waitFor();
  await checkAccessibility(page, 'the notice of an interrupted change');
  await notice.getByRole('button', { name: 'Dismiss notice' }).click();
  await notice.waitFor({ state: 'detached' });
  assert.equal((await page.evaluate(() => window.__test.named('portable_dismiss_journal_notice'))).length, 1);
});
