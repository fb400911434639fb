// The fixed theme catalogue, the stored choice and how a theme reaches the page and the shell.
import { useCallback, useEffect, useState } from 'react';
import { hexOf, mix, over, parseColour, readableShade, shadeApart, shadeAway, type Rgba } from './contrast';

export interface ThemeColours {
  bg: string;
  bgRail: string;
  bgElevated: string;
  bgHover: string;
  border: string;
  borderStrong: string;
  text: string;
  textMuted: string;
  textFaint: string;
  accent: string;
  accentText: string;
  accentSoft: string;
  success: string;
  warn: string;
  danger: string;
  backdrop?: string;
}

export interface Theme {
  id: string;
  name: string;
  kind: 'light' | 'dark';
  description: string;
  ui: ThemeColours;
}

export interface OverlayTheme {
  kind: 'light' | 'dark';
  bg: string;
  border: string;
  text: string;
  text_muted: string;
  accent: string;
  accent_text: string;
  surface: string;
  danger: string;
  window: string;
}

type Own = Partial<ThemeColours> & Pick<ThemeColours, 'bg' | 'bgRail' | 'bgElevated' | 'accent'>;

const bases = {
  dark: {
    bgHover: '#ffffff0f',
    border: '#ffffff14',
    borderStrong: '#ffffff26',
    text: '#e7eaf0',
    textMuted: '#9aa3b2',
    textFaint: '#5f6877',
    accentText: '#ffffff',
    soft: '2b',
    success: '#3fb950',
    warn: '#d7a13a',
    danger: '#f0596b',
  },
  light: {
    bgHover: '#00000010',
    border: '#00000016',
    borderStrong: '#00000030',
    text: '#1c2230',
    textMuted: '#5a6373',
    textFaint: '#98a0ad',
    accentText: '#ffffff',
    soft: '26',
    success: '#1f8a3b',
    warn: '#b7791f',
    danger: '#d1242f',
  },
} as const;

function theme(id: string, name: string, kind: Theme['kind'], description: string, own: Own): Theme {
  const { soft, ...base } = bases[kind];
  return { id, name, kind, description, ui: { ...base, accentSoft: own.accent + soft, ...own } };
}

export const themes: readonly Theme[] = [
  theme('paper', 'Paper', 'light', 'Warm paper and ink. Velloran Dictate’s default.', {
    bg: '#EBE5DC',
    bgRail: '#E3DCD1',
    bgElevated: '#FDFBF7',
    accent: '#B4541E',
    accentText: '#FFFDF9',
    text: '#1F1B16',
    textMuted: '#6B6155',
    textFaint: '#9C9084',
    success: '#2F7D3A',
    warn: '#A5761B',
    danger: '#B3261E',
  }),
  theme('dark', 'Dark', 'dark', 'Cool graphite with a blue accent.', { bg: '#0e1116', bgRail: '#12161d', bgElevated: '#181d26', accent: '#4c8dff' }),
  theme('black', 'Black', 'dark', 'Pure OLED black. Minimal, zero distraction.', {
    bg: '#000000',
    bgRail: '#050505',
    bgElevated: '#0d0d0d',
    accent: '#ffffff',
    accentText: '#000000',
    border: '#ffffff1a',
  }),
  theme('light', 'Light', 'light', 'Clean and bright. Crisp white with sharp contrast.', {
    bg: '#f5f6f8',
    bgRail: '#ffffff',
    bgElevated: '#ffffff',
    accent: '#2f6fed',
  }),
  theme('dracula', 'Dracula', 'dark', 'Slate surfaces with a magenta accent.', {
    bg: '#282a36',
    bgRail: '#2c2e3a',
    bgElevated: '#333540',
    bgHover: '#ffffff12',
    border: '#ffffff18',
    borderStrong: '#ffffff2e',
    accent: '#ec4899',
    accentText: '#ffffff',
    accentSoft: '#ec489933',
    text: '#f8f8f2',
    textMuted: '#a9abbb',
    textFaint: '#6b6f82',
    success: '#50fa7b',
    warn: '#f1fa8c',
    danger: '#ff5555',
  }),
  theme('solarized-dark', 'Solarized Dark', 'dark', 'Deep teal with the classic Solarized palette.', {
    bg: '#00212b',
    bgRail: '#002b36',
    bgElevated: '#073642',
    accent: '#2aa198',
    text: '#eee8d5',
    textMuted: '#93a1a1',
    textFaint: '#586e75',
  }),
  theme('solarized-light', 'Solarized Light', 'light', 'Warm paper with the Solarized palette.', {
    bg: '#eee8d5',
    bgRail: '#fdf6e3',
    bgElevated: '#fdf6e3',
    accent: '#cb4b16',
    text: '#073642',
    textMuted: '#586e75',
  }),
  theme('gruvbox-dark', 'Gruvbox Dark', 'dark', 'Retro groove, warm and low contrast.', {
    bg: '#1d2021',
    bgRail: '#242627',
    bgElevated: '#282828',
    accent: '#fe8019',
    accentText: '#1d2021',
    text: '#ebdbb2',
    textMuted: '#a89984',
    textFaint: '#665c54',
  }),
  theme('gruvbox-light', 'Gruvbox Light', 'light', 'Retro groove on cream paper.', {
    bg: '#f2e5bc',
    bgRail: '#fbf1c7',
    bgElevated: '#fbf1c7',
    accent: '#d65d0e',
    text: '#3c3836',
    textMuted: '#665c54',
  }),
  theme('nord', 'Nord', 'dark', 'Arctic, north-bluish and calm.', {
    bg: '#242933',
    bgRail: '#2e3440',
    bgElevated: '#3b4252',
    accent: '#88c0d0',
    accentText: '#2e3440',
    text: '#eceff4',
    textMuted: '#a3adc2',
    textFaint: '#616e88',
  }),
  theme('tokyo-night', 'Tokyo Night', 'dark', 'Neon city lights on indigo.', {
    bg: '#16161e',
    bgRail: '#1a1b26',
    bgElevated: '#1f2335',
    accent: '#7aa2f7',
    accentText: '#16161e',
    text: '#c0caf5',
    textMuted: '#8b93b8',
    textFaint: '#565f89',
  }),
  theme('catppuccin-mocha', 'Catppuccin Mocha', 'dark', 'Soothing pastels on espresso.', {
    bg: '#181825',
    bgRail: '#1e1e2e',
    bgElevated: '#24243a',
    accent: '#cba6f7',
    accentText: '#181825',
    text: '#cdd6f4',
    textMuted: '#a6adc8',
    textFaint: '#6c7086',
  }),
  theme('one-dark', 'One Dark', 'dark', 'The Atom classic.', {
    bg: '#21252b',
    bgRail: '#282c34',
    bgElevated: '#2c313a',
    accent: '#61afef',
    accentText: '#21252b',
    text: '#abb2bf',
    textMuted: '#8b93a1',
    textFaint: '#5c6370',
  }),
  theme('cyber-wave', 'Cyber Wave', 'dark', 'Gradient backdrop with a violet-to-cyan accent.', {
    bg: '#0b1020',
    bgRail: '#0f1630',
    bgElevated: '#141c3a',
    accent: '#7c5cff',
    backdrop: 'linear-gradient(160deg, #0b1020 0%, #121a3d 55%, #0a2a3a 100%)',
  }),
  theme('willow-dream', 'Willow Dream', 'dark', 'Forest gradient with a soft coral accent.', {
    bg: '#0f1a16',
    bgRail: '#13231d',
    bgElevated: '#1a2f27',
    accent: '#ff8f7a',
    accentText: '#0f1a16',
    backdrop: 'linear-gradient(160deg, #0f1a16 0%, #143529 60%, #0f2a2a 100%)',
  }),
];

export const defaultThemeId = 'paper';
export const themeStorageKey = 'quorin-theme';

export function resolveTheme(id: string | null | undefined): Theme {
  return themes.find((t) => t.id === id) ?? themes[0];
}

export function storedThemeId(): string {
  try {
    return globalThis.localStorage?.getItem(themeStorageKey) ?? defaultThemeId;
  } catch {
    return defaultThemeId;
  }
}

const properties: [string, keyof ThemeColours][] = [
  ['--bg', 'bg'],
  ['--bg-rail', 'bgRail'],
  ['--bg-elevated', 'bgElevated'],
  ['--bg-hover', 'bgHover'],
  ['--border', 'border'],
  ['--border-strong', 'borderStrong'],
  ['--text', 'text'],
  ['--text-muted', 'textMuted'],
  ['--text-faint', 'textFaint'],
  ['--accent', 'accent'],
  ['--accent-text', 'accentText'],
  ['--accent-soft', 'accentSoft'],
  ['--success', 'success'],
  ['--warn', 'warn'],
  ['--danger', 'danger'],
];

// The colours text is drawn in, and the fills text is drawn on.
const inks = ['text', 'textMuted', 'textFaint', 'accent', 'success', 'warn', 'danger'] as const;

export interface ReadableColours extends ThemeColours {
  accentFill: string;
  accentFillHover: string;
  dangerFill: string;
  warnFill: string;
  controlEdge: string;
  controlOn: string;
  desktop: string;
  desktopText: string;
}

const readableCache = new Map<string, ReadableColours>();

// Every surface the page draws text on: the three backgrounds, the sunk surface, the backdrop's
// colours, the hover, accent and status washes over each of them, and the hover over the accent.
export function textSurfaces(u: ThemeColours): Rgba[] {
  const [bg, elevated] = [parseColour(u.bg), parseColour(u.bgElevated)];
  const stops = (u.backdrop?.match(/#[0-9a-f]{6}/gi) ?? []).map(parseColour);
  const opaque = [bg, parseColour(u.bgRail), elevated, mix(bg, elevated, 0.3), ...stops];
  const wash = (colour: string, share: number): Rgba => [...parseColour(colour).slice(0, 3), share] as Rgba;
  const [hover, soft] = [parseColour(u.bgHover), parseColour(u.accentSoft)];
  const washes = [hover, soft, wash(u.accent, 0.18), wash(u.success, 0.14), wash(u.warn, 0.16), wash(u.danger, 0.13)];
  // A chip in the hover colour sits on the accent wash of a current row (the guide's step number).
  const chips = opaque.map((o) => over(hover, over(soft, o)));
  return [...opaque, ...washes.flatMap((w) => opaque.map((o) => over(w, o))), ...chips];
}

// Every surface the page places a control on: the backgrounds, the sunk surface, the backdrop's
// colours, and the hover and the soft accent of a chosen row over each.
export function controlSurfaces(u: ThemeColours): Rgba[] {
  const [bg, elevated] = [parseColour(u.bg), parseColour(u.bgElevated)];
  const stops = (u.backdrop?.match(/#[0-9a-f]{6}/gi) ?? []).map(parseColour);
  const opaque = [bg, parseColour(u.bgRail), elevated, mix(bg, elevated, 0.3), ...stops];
  return [...opaque, ...[u.bgHover, u.accentSoft].flatMap((wash) => opaque.map((o) => over(parseColour(wash), o)))];
}

// The theme's colours with every text colour moved to the nearest shade that reads at 4.5:1 on
// each of its text surfaces, and the shades of the accent and status colours that the text drawn
// on them (accentText, white) reads on.
export function readableColours(t: Theme): ReadableColours {
  const known = readableCache.get(t.id);
  if (known) return known;
  const u = t.ui;
  const ui: ThemeColours = { ...u };
  // The washes are made of the text colours themselves, so a darker ink darkens its wash: settle both.
  for (let pass = 0; pass < 3; pass += 1) {
    const grounds = textSurfaces(ui);
    for (const ink of inks) ui[ink] = readableShade(u[ink], grounds);
  }
  const accentText = parseColour(u.accentText);
  const accentFill = readableShade(u.accent, [accentText]);
  const white = parseColour('#ffffff');
  // Controls keep 3:1 against what they sit on: a field's and an off switch's edge (the latter's
  // knob in the surface colour), and the accent of what is on, under its knob in the accent text.
  const grounds = controlSurfaces(ui);
  const elevated = parseColour(u.bgElevated);
  // The panel preview's stage stands for a desktop, apart from the panel drawn on it.
  const desktop = shadeApart(u.bg, [[[elevated], 3]]);
  const result = {
    ...ui,
    accentFill,
    // Hovering moves the fill further from its text, never closer.
    accentFillHover: shadeAway(accentFill, u.accentText, 0.12),
    dangerFill: readableShade(u.danger, [white]),
    warnFill: readableShade(u.warn, [white]),
    controlEdge: shadeApart(hexOf(over(parseColour(u.borderStrong), elevated)), [[grounds, 3]]),
    controlOn: shadeApart(accentFill, [
      [grounds, 3],
      [[accentText], 3],
    ]),
    desktop,
    desktopText: shadeApart(ui.text, [[[parseColour(desktop)], 4.5]]),
  };
  readableCache.set(t.id, result);
  return result;
}

export function applyTheme(t: Theme, doc: Document = document): void {
  const root = doc.documentElement;
  const colours = readableColours(t);
  for (const [name, key] of properties) root.style.setProperty(name, colours[key] as string);
  root.style.setProperty('--accent-fill', colours.accentFill);
  root.style.setProperty('--accent-fill-hover', colours.accentFillHover);
  root.style.setProperty('--danger-fill', colours.dangerFill);
  root.style.setProperty('--warn-fill', colours.warnFill);
  root.style.setProperty('--control-edge', colours.controlEdge);
  root.style.setProperty('--control-on', colours.controlOn);
  root.style.setProperty('--desktop', colours.desktop);
  root.style.setProperty('--desktop-text', colours.desktopText);
  root.style.setProperty('--backdrop', t.ui.backdrop ?? t.ui.bgRail);
  root.dataset.theme = t.id;
  root.dataset.themeKind = t.kind;
  doc.querySelector('meta[name="theme-color"]')?.setAttribute('content', t.ui.bg);
}

// The panel and the tray draw text in these colours: their readable shades.
export function overlayTheme(t: Theme): OverlayTheme {
  const u = readableColours(t);
  return {
    kind: t.kind,
    bg: u.bgElevated,
    border: u.borderStrong,
    text: u.text,
    text_muted: u.textMuted,
    accent: u.accent,
    accent_text: u.accentText,
    surface: u.bgHover,
    danger: u.danger,
    window: u.bg,
  };
}

export interface ThemeState {
  theme: Theme;
  themes: readonly Theme[];
  select: (id: string) => void;
}

export function useThemeState(onChange: (t: Theme) => void): ThemeState {
  const [current, setCurrent] = useState(() => resolveTheme(storedThemeId()));
  useEffect(() => {
    applyTheme(current);
    onChange(current);
  }, [current, onChange]);
  const select = useCallback((id: string) => {
    const next = resolveTheme(id);
    setCurrent(next);
    try {
      globalThis.localStorage?.setItem(themeStorageKey, next.id);
    } catch {
      // Kept for this page's life only.
    }
  }, []);
  return { theme: current, themes, select };
}
