// The storage view's figures and sentences, kept pure so that they can be tested as tables.

export interface StorageUsage {
  audio_bytes: number;
  data_bytes: number;
  data_limit_bytes: number;
  models_bytes: number;
  state_bytes: number;
}

export interface DeletionPreview {
  id: string;
  recordings: number;
  jobs: number;
  history: boolean;
  before_ms: number | null;
}

export type What = 'audio' | 'history';
export type From = 'before-today' | 'everything';

const KB = 1024;
const MB = 1024 * KB;
const GB = 1024 * MB;

export function sizeText(bytes: number): string {
  if (bytes === 0) return '0 KB';
  for (const [unit, name] of [
    [GB, 'GB'],
    [MB, 'MB'],
    [KB, 'KB'],
  ] as const) {
    if (bytes >= unit) {
      const n = bytes / unit;
      return `${n >= 100 ? Math.round(n) : n.toFixed(1)} ${name}`;
    }
  }
  return 'Under 1 KB';
}

export interface UsageArea {
  key: 'audio' | 'text' | 'models';
  label: string;
  bytes: number;
}

export function usageAreas(u: StorageUsage): UsageArea[] {
  return [
    { key: 'audio', label: 'Recordings', bytes: u.audio_bytes },
    { key: 'text', label: 'Transcripts and settings', bytes: Math.max(0, u.data_bytes - u.audio_bytes) + u.state_bytes },
    { key: 'models', label: 'Downloaded models', bytes: u.models_bytes },
  ];
}

// Each area's share in percent, at least 0.6 when it holds anything.
export function barWidths(areas: readonly UsageArea[]): number[] {
  const total = areas.reduce((sum, a) => sum + a.bytes, 0);
  if (total === 0) return areas.map(() => 0);
  return areas.map((a) => (a.bytes > 0 ? Math.max(0.6, (a.bytes / total) * 100) : 0));
}

export function consequenceText(what: What, from: From): string {
  const span = from === 'before-today' ? 'from before today' : 'from every dictation';
  const first =
    what === 'audio'
      ? `Deletes the recorded audio ${span}. Transcripts, polished text and their history stay, so you can still read and copy them; that audio can no longer be played or transcribed again.`
      : `Deletes the audio, transcripts and processing history ${span}. Local synced text copies go too, and history sync stops on this device; cloud copies stay in your account until you delete them in Account.`;
  const today = from === 'before-today' ? 'Today’s dictations stay, counted from midnight on this computer. ' : '';
  return `${first} ${today}Models, settings, the dictionary and provider keys always stay.`;
}

export function previewQuestion(p: DeletionPreview, dateText: (ms: number) => string = (ms) => new Date(ms).toLocaleDateString()): string {
  if (p.recordings === 0) return 'Nothing to delete.';
  let text = 'Delete ';
  if (!p.history) text += 'the audio of ';
  text += `${p.recordings} dictation${p.recordings === 1 ? '' : 's'}`;
  if (p.history) text += ` and ${p.jobs} transcription attempt${p.jobs === 1 ? '' : 's'}`;
  if (p.before_ms !== null) text += ` from before ${dateText(p.before_ms)}`;
  return `${text}?`;
}

export function keptText(count: number | null): string {
  if (count === null || count <= 0) return '';
  return count === 1 ? ' 1 dictation kept.' : ` ${count.toLocaleString()} dictations kept.`;
}

export function freeSpaceError(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return 'Space could not be freed. Review and try again after recording and processing finish.';
}

// The local midnight that began the day of `now`.
export function localMidnight(now: Date = new Date()): number {
  return new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
}
