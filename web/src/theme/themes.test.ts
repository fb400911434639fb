import { describe, expect, it } from 'vitest';
import { over, parseColour, ratio } from './contrast';
import { applyTheme, controlSurfaces, overlayTheme, readableColours, resolveTheme, textSurfaces, themes } from './themes';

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
    expect(overlayTheme(resolveTheme('paper'))).toMatchObject({ kind: 'light', window: '#EBE5DC', bg: '#FDFBF7' });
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
    expect(wave.props.size).toBe(24);
    expect(wave.props.get('--backdrop')).toMatch(/^linear-gradient/);
    expect(wave.dataset).toEqual({ theme: 'cyber-wave', themeKind: 'dark' });
    expect(wave.meta.content).toBe('#0b1020');
    const dark = fakeDocument();
    applyTheme(resolveTheme('dark'), dark.doc);
    expect(dark.props.get('--backdrop')).toBe('#12161d');
  });
});

describe('readable colours', () => {
  it('finds the shades the catalogue needs: Paper’s faint, muted and success, Dark’s faint and primary fill', () => {
    const paper = resolveTheme('paper');
    const dark = resolveTheme('dark');
    const on = (a: string, b: string) => ratio(parseColour(a), parseColour(b));
    // The catalogue's own colours fail where the page draws them.
    expect(on(paper.ui.textFaint, paper.ui.bg)).toBeLessThan(3);
    expect(on(paper.ui.textMuted, paper.ui.bgRail)).toBeLessThan(4.5);
    expect(on(paper.ui.success, paper.ui.bg)).toBeLessThan(4.5);
    expect(on(dark.ui.textFaint, dark.ui.bgElevated)).toBeLessThan(3.5);
    expect(on(dark.ui.accentText, dark.ui.accent)).toBeLessThan(3.5);
    // Their shades do; a colour that already reads is kept.
    expect(on(readableColours(paper).textFaint, paper.ui.bgRail)).toBeGreaterThanOrEqual(4.5);
    expect(readableColours(resolveTheme('black')).text).toBe(resolveTheme('black').ui.text);
    expect(on(dark.ui.accentText, readableColours(dark).accentFill)).toBeGreaterThanOrEqual(4.5);
    expect(on(dark.ui.accentText, readableColours(dark).accentFillHover)).toBeGreaterThan(on(dark.ui.accentText, readableColours(dark).accentFill));
  });

  it.each(themes.map((t) => [t.id, t] as const))('%s: text on a hover chip over the accent wash of a rail row reads at 4.5:1', (_, t) => {
    // The guide's current step: its number in a hover chip on the current row's accent wash.
    const u = readableColours(t);
    const chip = over(parseColour(u.bgHover), over(parseColour(u.accentSoft), parseColour(u.bgRail)));
    expect(ratio(parseColour(u.text), chip)).toBeGreaterThanOrEqual(4.5);
  });

  it('gives every theme text colours that read at 4.5:1 on each of its surfaces, and fills their text reads on', () => {
    for (const t of themes) {
      const u = readableColours(t);
      const grounds = textSurfaces(u);
      for (const ink of ['text', 'textMuted', 'textFaint', 'accent', 'success', 'warn', 'danger'] as const)
        for (const g of grounds) expect(ratio(parseColour(u[ink]), g), `${t.id} ${ink} ${u[ink]}`).toBeGreaterThanOrEqual(4.5);
      for (const [fill, text] of [
        [u.accentFill, u.accentText],
        [u.accentFillHover, u.accentText],
        [u.dangerFill, '#ffffff'],
        [u.warnFill, '#ffffff'],
      ])
        expect(ratio(parseColour(fill), parseColour(text)), `${t.id} ${text} on ${fill}`).toBeGreaterThanOrEqual(4.5);
    }
  });

  // A control's parts stand 3:1 from what they sit on: the edge of a field and of an off switch,
  // whose knob is the surface; what is on, under its knob in the accent text (Black's accent is
  // white, so its knob cannot be); and the panel preview's desktop under the panel.
  it.each(themes.map((t) => [t.id, t] as const))('%s: control parts keep 3:1 against what they sit on', (_, t) => {
    const u = readableColours(t);
    const c = parseColour;
    const pairs: [string, string, ReturnType<typeof parseColour>[]][] = [
      ['field and off-switch edge', u.controlEdge, controlSurfaces(u)],
      ['off knob', u.bgElevated, [c(u.controlEdge)]],
      ['on track', u.controlOn, controlSurfaces(u)],
      ['on knob', u.accentText, [c(u.controlOn)]],
      ['panel on the preview desktop', u.bgElevated, [c(u.desktop)]],
    ];
    for (const [part, colour, grounds] of pairs) for (const g of grounds) expect(ratio(c(colour), g), `${part} ${colour}`).toBeGreaterThanOrEqual(3);
    expect(ratio(c(u.desktopText), c(u.desktop))).toBeGreaterThanOrEqual(4.5);
  });
});
