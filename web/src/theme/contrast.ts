// Contrast of theme colours (WCAG 2): text drawn in a theme colour takes the nearest shade of it
// that stays readable on every surface the page draws it on.

export type Rgba = [number, number, number, number];

export const readableRatio = 4.5;
// Shades are chosen with a little room, so a browser's own rounding of mixed colours cannot fail them.
const margin = 0.1;

export function parseColour(hex: string): Rgba {
  const digits = hex.replace('#', '');
  const full = digits.length <= 4 ? [...digits].map((d) => d + d).join('') : digits;
  const channel = (i: number) => parseInt(full.slice(i * 2, i * 2 + 2), 16);
  return [channel(0), channel(1), channel(2), full.length >= 8 ? channel(3) / 255 : 1];
}

export const hexOf = ([r, g, b]: Rgba) => `#${[r, g, b].map((c) => Math.round(c).toString(16).padStart(2, '0')).join('')}`;

// `top` laid over the opaque `under`, as the browser paints a translucent colour.
export function over(top: Rgba, under: Rgba): Rgba {
  const a = top[3];
  return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1) as Rgba;
}

export function mix(a: Rgba, b: Rgba, share: number): Rgba {
  return [0, 1, 2].map((i) => Math.round(a[i] * (1 - share) + b[i] * share)).concat(a[3]) as Rgba;
}

export function luminance([r, g, b]: Rgba): number {
  const linear = (c: number) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export function ratio(a: Rgba, b: Rgba): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const black: Rgba = [0, 0, 0, 1];
const white: Rgba = [255, 255, 255, 1];

// `colour` moved by `share` towards black or white, whichever is further from `from`.
export function shadeAway(colour: string, from: string, share: number): string {
  const base = parseColour(colour);
  return hexOf(mix(base, luminance(parseColour(from)) > luminance(base) ? black : white, share));
}

// The nearest shade of the opaque `colour`, towards black or white, that stands apart from every
// ground of each need by that need's ratio (a control's part from what it sits on and from what
// sits on it); the pole that comes closest when none does.
export function shadeApart(colour: string, needs: [Rgba[], number][]): string {
  const base = parseColour(colour);
  const worst = (c: Rgba) => Math.min(...needs.flatMap(([grounds, target]) => grounds.map((g) => ratio(c, g) / (target + margin))));
  for (let step = 0; step <= 100; step += 1)
    for (const pole of [black, white]) {
      const shade = mix(base, pole, step / 100);
      if (worst(shade) >= 1) return hexOf(shade);
    }
  return hexOf(worst(black) > worst(white) ? black : white);
}

// The nearest shade of the opaque `colour` (moved towards black or white, whichever gains
// contrast) that reaches `target` against every one of the opaque `grounds`; the colour itself
// when it already does.
export function readableShade(colour: string, grounds: Rgba[], target = readableRatio): string {
  const base = parseColour(colour);
  const lights = grounds.map(luminance);
  const worst = (c: Rgba) => {
    const l = luminance(c);
    return Math.min(...lights.map((g) => (Math.max(l, g) + 0.05) / (Math.min(l, g) + 0.05)));
  };
  if (worst(base) >= target + margin) return colour;
  const groundLight = lights.reduce((sum, g) => sum + g, 0) / lights.length;
  const pole = luminance(base) > groundLight ? white : black;
  for (let step = 1; step <= 100; step += 1) {
    const shade = mix(base, pole, step / 100);
    if (worst(shade) >= target + margin) return hexOf(shade);
  }
  return hexOf(pole);
}
