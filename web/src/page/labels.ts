// Shortcut chords as the shell stores them, and the names the page shows for models and languages.

export interface ChordState {
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  meta: boolean;
  key: string | null;
}

const modifierCodes = new Set(['ControlLeft', 'ControlRight', 'AltLeft', 'AltRight', 'ShiftLeft', 'ShiftRight', 'MetaLeft', 'MetaRight']);

export function keyName(code: string): string | null {
  let m: RegExpMatchArray | null;
  if ((m = code.match(/^Key([A-Z])$/))) return m[1];
  if ((m = code.match(/^(?:Digit|Numpad)([0-9])$/))) return m[1];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  if (code === 'Space' || code === 'Escape' || code === 'Backspace') return code;
  return null;
}

export function chordState(event: { ctrlKey: boolean; altKey: boolean; shiftKey: boolean; metaKey: boolean; code: string }): ChordState {
  return {
    ctrl: event.ctrlKey,
    alt: event.altKey,
    shift: event.shiftKey,
    meta: event.metaKey,
    key: modifierCodes.has(event.code) ? null : keyName(event.code),
  };
}

export const maxChordLength = 80;

const hasModifier = (s: ChordState) => s.ctrl || s.alt || s.shift || s.meta;

export function chordText(s: ChordState): string | null {
  if (!hasModifier(s)) return null;
  if (s.key === null && !(s.meta && (s.ctrl || s.alt || s.shift))) return null;
  const parts = [s.meta && 'Win', s.ctrl && 'Ctrl', s.alt && 'Alt', s.shift && 'Shift', s.key].filter((p): p is string => !!p);
  return parts.join('+');
}

// The stored text names the logo key "Win"; on this desktop its cap reads "Super".
export function displayKeys(s: ChordState | string): string[] {
  if (typeof s === 'string')
    return s
      .split('+')
      .map((p) => (p.trim() === 'Win' ? 'Super' : p.trim()))
      .filter((p) => p !== '');
  return [s.ctrl && 'Ctrl', s.alt && 'Alt', s.shift && 'Shift', s.meta && 'Super', s.key].filter((p): p is string => !!p);
}

function knownKeyCode(name: string): boolean {
  const code = /^[A-Z]$/.test(name) ? `Key${name}` : /^[0-9]$/.test(name) ? `Digit${name}` : name;
  return keyName(code) === name;
}

export function chordProblem(s: ChordState): string | null {
  if (s.key === 'F12') return 'F12 is reserved for debuggers. Choose another key.';
  if (!hasModifier(s)) return 'Add at least one of Ctrl, Alt, Shift or Super.';
  if (s.key === null) return null;
  if (!knownKeyCode(s.key)) return 'Use a letter, digit, function key (except F12), Space, Escape or Backspace.';
  // The X server keeps these for switching consoles, so no program ever sees them.
  if (s.ctrl && s.alt && !s.shift && /^F([1-9]|1[01])$/.test(s.key))
    return "Ctrl+Alt with F1 to F12 switches the desktop's consoles. Choose another combination.";
  if ((chordText(s) ?? '').length > maxChordLength) return 'That combination is too long to store.';
  return null;
}

const aliases: Record<string, string> = {
  CONTROL: 'CTRL',
  '⌃': 'CTRL',
  SUPER: 'WIN',
  META: 'WIN',
  CMD: 'WIN',
  COMMAND: 'WIN',
  '⌘': 'WIN',
  OPTION: 'ALT',
  OPT: 'ALT',
  '⌥': 'ALT',
  '⇧': 'SHIFT',
  GLOBE: 'FN',
};

function normalChord(text: string): string {
  return text
    .toUpperCase()
    .split('+')
    .map((p) => p.trim())
    .map((p) => aliases[p] ?? p)
    .sort()
    .join('+');
}

export function chordConflict(a: string, b: string, purpose: string): string | null {
  if (a === '' || b === '') return null;
  return normalChord(a) === normalChord(b) ? `${b} is already used to ${purpose}. Choose a different key, or change that shortcut first.` : null;
}

export const localPlace = 'on this PC';

// The page has no copy of the model catalog yet; a model is named by its id.
export function modelDisplayName(model: string): string {
  return model;
}

export function shortModelName(model: string): string {
  return modelDisplayName(model)
    .replace(/^Whisper large-v3-turbo/, 'Whisper turbo')
    .replace(/^(\S+) Whisper large-v3-turbo/, '$1 turbo');
}

export function textModelShortName(model: string): string {
  const last = model.slice(model.lastIndexOf('/') + 1);
  const gpt = last.match(/^gpt-([A-Za-z0-9_.]+)(.*)$/i);
  if (gpt) return `GPT-${gpt[1]}${gpt[2].replace(/-/g, ' ')}`;
  const parts: string[] = [];
  for (const part of last.split('-')) {
    const previous = parts[parts.length - 1];
    if (/^[0-9]+$/.test(part) && previous !== undefined && /^[0-9]+(\.[0-9]+)?$/.test(previous)) parts[parts.length - 1] = `${previous}.${part}`;
    else parts.push(/^[a-z]/.test(part) ? part[0].toUpperCase() + part.slice(1) : part);
  }
  return parts.join(' ');
}

// A value set inside an English phrase (Unicode's first-strong isolate), so that a right-to-left
// value at its start does not turn the phrase around.
export const isolated = (value: string) => `\u2068${value}\u2069`;

export function languageName(language: string): string {
  return language === 'he' ? 'עברית' : language === 'mixed' ? 'English + עברית' : 'English';
}

// Letters of the scripts written right to left; every other letter is written left to right.
const rightToLeft =
  /[\p{Script=Hebrew}\p{Script=Arabic}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Samaritan}\p{Script=Mandaic}\p{Script=Adlam}]/u;
const letter = /\p{L}/u;

// The writing direction of a text, from the text alone (a recording's language tag says what was
// asked for, not what was said): the direction most of its words start in, so that a Hebrew
// sentence opening with a product name stays right to left; a tie goes to its first letter, as the
// Unicode paragraph rule would, and a text without letters is left to right.
export function textDirection(text: string): 'rtl' | 'ltr' {
  let balance = 0;
  let first: 'rtl' | 'ltr' | null = null;
  for (const word of text.split(/\s+/)) {
    const start = [...word].find((c) => letter.test(c));
    if (start === undefined) continue;
    const direction = rightToLeft.test(start) ? 'rtl' : 'ltr';
    first ??= direction;
    balance += direction === 'rtl' ? 1 : -1;
  }
  return balance > 0 ? 'rtl' : balance < 0 ? 'ltr' : (first ?? 'ltr');
}
