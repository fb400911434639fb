import { describe, expect, it } from 'vitest';
import { defaultPageSettings } from '../service/client';
import type { ModeSettings } from '../replies';
import { sectionSummaries, type SummaryInputs } from './summaries';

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
});
