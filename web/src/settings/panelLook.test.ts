import { describe, expect, it } from 'vitest';
import { demoLevel, demoState, presetOf, themeColours } from './panelLook';

describe('panel colours', () => {
  it.each([
    ['no colours match the theme', null, 'theme'],
    ['a preset pair in upper case', { background: '#FFFFFF', wave: '#000000' }, 'black-on-white'],
    ['Dracula', { background: '#282a36', wave: '#bd93f9' }, 'dracula'],
    ['a pair of no preset', { background: '#123456', wave: '#ffffff' }, 'custom'],
    ['a preset pair swapped', { background: '#ffffff', wave: '#ffffff' }, 'custom'],
  ])('%s', (_, colours, preset) => {
    expect(presetOf(colours)).toBe(preset);
  });

  it.each([
    ['the theme fill and text, lower case and without alpha', { bg: '#FDFBF7', text: '#1F1B16cc' }, { background: '#fdfbf7', wave: '#1f1b16' }],
    ['colours that are not hexadecimal fall back', { bg: 'rgb(0 0 0)', text: 'white' }, { background: '#08090b', wave: '#f5f5f6' }],
  ])('theme colours: %s', (_, theme, expected) => {
    expect(themeColours(theme as never)).toEqual(expected);
  });
});

describe('panel demonstration', () => {
  it.each([
    [0, 'capturing'],
    [2599, 'capturing'],
    [2600, 'transcribing'],
    [3999, 'transcribing'],
    [4000, 'success'],
    [5199, 'success'],
    [5200, 'capturing'],
    [5200 * 3 + 2700, 'transcribing'],
  ])('at %i ms it shows %s', (ms, state) => {
    expect(demoState(ms)).toBe(state);
  });

  it('levels stay inside the synthetic bounds', () => {
    for (let t = 0; t < 10; t += 0.05) {
      const { rms, peak } = demoLevel(t);
      expect(rms).toBeGreaterThanOrEqual(0.002);
      expect(rms).toBeLessThanOrEqual(0.037);
      expect(peak).toBeCloseTo(Math.min(1, 1.8 * rms));
    }
  });
});
