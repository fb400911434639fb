// Word-level comparison of what was said with what a mode wrote, and the waveform of a recording.

export type PieceKind = 'same' | 'removed' | 'added';
export interface Piece {
  kind: PieceKind;
  text: string;
}

const tokenPattern = /[\p{L}\p{N}\p{M}_]+|\s+|[^\p{L}\p{N}\p{M}_\s]/gu;
export const tokenize = (text: string) => text.match(tokenPattern) ?? [];
export const maxCells = 1_000_000;

export function compareTexts(before: string, after: string): Piece[] {
  const a = tokenize(before);
  const b = tokenize(after);
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start += 1;
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
    endA -= 1;
    endB -= 1;
  }
  const pieces: Piece[] = [{ kind: 'same', text: a.slice(0, start).join('') }];
  const m = endA - start;
  const n = endB - start;
  if ((m + 1) * (n + 1) > maxCells) {
    pieces.push({ kind: 'removed', text: a.slice(start, endA).join('') }, { kind: 'added', text: b.slice(start, endB).join('') });
  } else {
    const width = n + 1;
    const table = new Uint32Array((m + 1) * (n + 1));
    for (let i = m - 1; i >= 0; i -= 1)
      for (let j = n - 1; j >= 0; j -= 1)
        table[i * width + j] =
          a[start + i] === b[start + j] ? 1 + table[(i + 1) * width + j + 1] : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    let i = 0;
    let j = 0;
    while (i < m || j < n) {
      if (i < m && j < n && a[start + i] === b[start + j]) {
        pieces.push({ kind: 'same', text: a[start + i] });
        i += 1;
        j += 1;
      } else if (i < m && (j >= n || table[(i + 1) * width + j] >= table[i * width + j + 1])) {
        pieces.push({ kind: 'removed', text: a[start + i] });
        i += 1;
      } else {
        pieces.push({ kind: 'added', text: b[start + j] });
        j += 1;
      }
    }
  }
  pieces.push({ kind: 'same', text: a.slice(endA).join('') });
  const merged: Piece[] = [];
  for (const p of pieces) {
    if (p.text === '') continue;
    const last = merged[merged.length - 1];
    if (last?.kind === p.kind) last.text += p.text;
    else merged.push({ ...p });
  }
  return merged;
}

export const waveBars = 96;

// Peaks of 96 buckets (every second sample), normalised and square-rooted so quiet speech shows.
export function waveform(samples: Float32Array): number[] {
  const count = samples.length;
  const size = Math.max(1, Math.floor(count / waveBars));
  const peaks: number[] = [];
  for (let b = 0; b < waveBars; b += 1) {
    let peak = 0;
    const end = Math.min(count, b * size + size);
    for (let i = b * size; i < end; i += 2) peak = Math.max(peak, Math.abs(samples[i]));
    peaks.push(peak);
  }
  const norm = Math.max(...peaks, 0.0001);
  return peaks.map((p) => Math.sqrt(p / norm));
}
