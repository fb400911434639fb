// The floating panel's colour presets and the demonstration its preview runs: which state the
// cycle is in and the synthetic level while it "listens".
import type { OverlayTheme } from '../theme/themes';

export interface PanelColours {
  background: string;
  wave: string;
}

export const panelPresets: { id: string; label: string; colours: PanelColours | null }[] = [
  { id: 'theme', label: 'Match theme', colours: null },
  { id: 'white-on-black', label: 'White on black', colours: { background: '#000000', wave: '#ffffff' } },
  { id: 'black-on-white', label: 'Black on white', colours: { background: '#ffffff', wave: '#000000' } },
  { id: 'dracula', label: 'Dracula', colours: { background: '#282a36', wave: '#bd93f9' } },
];

const hex = /^#[0-9a-f]{6}$/i;
export const isColour = (v: string) => hex.test(v);

// The preset a pair is shown as: equal colours ignoring case, else custom; none is the theme.
export function presetOf(colours: PanelColours | null | undefined): string {
  if (!colours) return 'theme';
  const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();
  return panelPresets.find((p) => p.colours && same(p.colours.background, colours.background) && same(p.colours.wave, colours.wave))?.id ?? 'custom';
}

// The panel theme's own fill and text, used for "Match theme" and as custom's starting point.
export function themeColours(theme: OverlayTheme | null): PanelColours {
  const take = (v: string | undefined, fallback: string) => (v && /^#[0-9a-f]{6}/i.test(v) ? v.slice(0, 7).toLowerCase() : fallback);
  return { background: take(theme?.bg, '#08090b'), wave: take(theme?.text, '#f5f5f6') };
}

export const demoStates = [
  { state: 'capturing', ms: 2600 },
  { state: 'transcribing', ms: 1400 },
  { state: 'success', ms: 1200 },
] as const;
export const demoCycleMs = 5200;

export function demoState(elapsedMs: number): (typeof demoStates)[number]['state'] {
  let at = ((elapsedMs % demoCycleMs) + demoCycleMs) % demoCycleMs;
  for (const s of demoStates) {
    if (at < s.ms) return s.state;
    at -= s.ms;
  }
  return 'capturing';
}

export function demoLevel(seconds: number): { rms: number; peak: number } {
  const i = Math.abs(Math.sin(3.9 * seconds)) ** 0.4;
  const r = 0.6 + 0.4 * Math.abs(Math.sin(17.3 * seconds + Math.sin(5.1 * seconds)));
  const rms = 0.002 + 0.035 * i * r;
  return { rms, peak: Math.min(1, 1.8 * rms) };
}

export const demoIds = {
  epoch: '6b1f2c8e-4d3a-4f5b-9e7c-1a2b3c4d5e6f',
  session: '0f9e8d7c-6b5a-4c3d-8e2f-1a0b9c8d7e6f',
  job: '3c2b1a09-8f7e-4d6c-9b5a-4e3d2c1b0a9f',
};
