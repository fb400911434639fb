import { describe, expect, it } from 'vitest';
import { defaultPageSettings } from '../service/client';
import type { ModeSettings } from '../replies';
import { sectionSummaries, type SummaryInputs } from './summaries';
import { wayland, x11 } from '../test/shortcutDesktops';

describe('the writing summaries', () => {
  const modes = (active: string): ModeSettings => ({
    active,
    profiles: [
      { id: 'regular', name: 'Regular', kind: 'regular', text_model: null },
      { id: 'email', name: 'Email', kind: 'super', text_model: { provider: 'openai', model: 'gpt-5-mini' } },
    ],
  });
  const inputs = (m: ModeSettings | null): SummaryInputs => ({
    settings: defaultPageSettings(),
    providers: [],
    cloud: null,
    preferences: null,
    microphones: null,
    modes: m,
    system: null,
    themeName: 'Paper',
    recordings: 0,
    version: '1',
    update: null,
  });
  it.each([
    ['a mode with a text model', modes('email'), 'Default: Email', 'GPT-5 mini'],
    ['a mode without one', modes('regular'), 'Default: Regular', undefined],
    ['an active id no profile has', modes('gone'), undefined, undefined],
    ['modes not loaded', null, undefined, undefined],
  ])('%s', (_, m, mode, text) => {
    const s = sectionSummaries(inputs(m));
    expect([s.modes?.text, s.text?.text]).toEqual([mode, text]);
  });

  // The recording shortcut as the desktop lets it work: the program's keys on X11, the desktop's
  // own binding of the dictation command where the keys do nothing, and the keys a shortcut
  // service gave, once it gave them.
  const portal = { ...wayland, shortcuts: 'org.freedesktop.portal.GlobalShortcuts', own_shortcuts: true };
  it.each([
    ['not known yet', null, 'Ctrl+Shift+F9 · hold to talk'],
    ['X11', x11, 'Ctrl+Shift+F9 · hold to talk'],
    ['a desktop that keeps its shortcuts', wayland, 'Your desktop’s shortcut · hold to talk'],
    ['a shortcut service that gave no keys yet', portal, 'Ctrl+Shift+F9 · hold to talk'],
    // The keys the desktop gave, in its words, shown as the settings show keys.
    ['a shortcut service that gave other keys', { ...portal, assigned: { recording: 'Meta+D' } }, 'Super+D · hold to talk'],
    ['a shortcut service that words its keys in capitals', { ...portal, assigned: { recording: 'CTRL SHIFT F8' } }, 'Ctrl+Shift+F8 · hold to talk'],
  ])('the shortcuts line on %s', (_, desktop, text) => {
    const preferences = { recording: 'Ctrl+Shift+F9', toggle: false };
    expect(sectionSummaries({ ...inputs(null), preferences, desktop }).shortcuts?.text).toBe(text);
  });

  it.each([
    [null, { text: 'Version 1' }],
    [{ available: null, stage: 'current' }, { text: 'Version 1' }],
    [
      { available: '0.37.0', stage: 'available' },
      { text: 'Update 0.37.0 available', attention: true },
    ],
    [
      { available: '0.37.0', stage: 'downloading' },
      { text: 'Update 0.37.0 available', attention: true },
    ],
    [
      { available: '0.37.0', stage: 'ready' },
      { text: 'Update 0.37.0 ready', attention: true },
    ],
  ])('with the update status %o the about line is %o', (update, about) => {
    expect(sectionSummaries({ ...inputs(null), update }).about).toEqual(about);
  });

  const provider = (id: string, configured: boolean, available: boolean) => ({ id, name: id, models: [], configured, available });
  const selected = (provider: string, model: string) => {
    const settings = defaultPageSettings();
    settings.transcription.selection = { provider, model };
    return settings;
  };
  it.each([
    // A stored key not yet used this run is ready, as the header says.
    ['openai', 'gpt-transcribe', provider('openai', true, false), { text: 'gpt-transcribe · cloud', attention: false }],
    ['openai', 'gpt-transcribe', provider('openai', false, false), { text: 'gpt-transcribe · cloud · not ready', attention: true }],
    ['local', 'whisper-small', provider('local', true, false), { text: 'whisper-small · on this PC · not ready', attention: true }],
    ['local', 'whisper-small', provider('local', true, true), { text: 'whisper-small · on this PC', attention: false }],
  ])('the engine line of %s %s with %o', (id, model, p, engine) => {
    expect(sectionSummaries({ ...inputs(null), settings: selected(id, model), providers: [p] }).engine).toEqual(engine);
  });
});
