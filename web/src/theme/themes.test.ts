import { describe, expect, it } from 'vitest';
import { applyTheme, overlayTheme, resolveTheme, themes } from './themes';

function fakeDocument() {
  const props = new Map<string, string>();
  const meta = { content: '', setAttribute: (_: string, v: string) => (meta.content = v) };
  const doc = {
    documentElement: { style: { setProperty: (k: string, v: string) => props.set(k, v) }, dataset: {} as Record<string, string> },
    querySelector: () => meta,
  };
  return { doc: doc as unknown as Document, props, meta, dataset: doc.documentElement.dataset };
}

describe('themes', () => {
  it('falls back to Paper, whose panel theme colours the window #EBE5DC', () => {
    expect(resolveTheme('retired-theme').id).toBe('paper');
    expect(resolveTheme(null).kind).toBe('light');
    expect(overlayTheme(resolveTheme('paper'))).toMatchObject({ kind: 'light', window: '#EBE5DC', bg: '#FDFBF7', accent: '#B4541E' });
  });

  it('lays own values over the base of the kind, keeping an own accentSoft', () => {
    expect(resolveTheme('dracula').ui.accentSoft).toBe('#ec489933');
    expect(resolveTheme('dark').ui).toMatchObject({ accentSoft: '#4c8dff2b', text: '#e7eaf0', border: '#ffffff14' });
    expect(resolveTheme('light').ui.accentSoft).toBe('#2f6fed26');
  });

  it('sends only colours the shell accepts', () => {
    const rule = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
    expect(themes).toHaveLength(15);
    for (const t of themes) for (const colour of Object.values(overlayTheme(t)).slice(1)) expect(colour, `${t.id} ${colour}`).toMatch(rule);
  });

  it('applies the sixteen tokens, the backdrop and the root attributes', () => {
    const wave = fakeDocument();
    applyTheme(resolveTheme('cyber-wave'), wave.doc);
    expect(wave.props.size).toBe(16);
    expect(wave.props.get('--backdrop')).toMatch(/^linear-gradient/);
    expect(wave.dataset).toEqual({ theme: 'cyber-wave', themeKind: 'dark' });
    expect(wave.meta.content).toBe('#0b1020');
    const dark = fakeDocument();
    applyTheme(resolveTheme('dark'), dark.doc);
    expect(dark.props.get('--backdrop')).toBe('#12161d');
  });
});
