// The statistics view's texts of amounts, and the typing speed its time-saved estimate assumes.
import { measured } from './figures';

// ---- Texts of amounts ----

export function formatDuration(ms: number | null | undefined): string {
  if (!measured(ms)) return '—';
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)} s`;
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}m ${s % 60}s`;
}

export function formatTimeAmount(ms: number | null | undefined): string {
  if (!measured(ms) || ms === 0) return '0 min';
  if (ms < 60_000) return `${Math.max(1, Math.floor(ms / 1000))} s`;
  const m = Math.floor(ms / 60_000);
  if (m < 60) return `${m} min`;
  return m % 60 === 0 ? `${m / 60} h` : `${Math.floor(m / 60)} h ${m % 60} min`;
}

// ---- The typing speed of the time-saved estimate ----

export const typingSpeedKey = 'quorin-typing-wpm';
export const defaultTypingSpeed = 40;
export const validTypingSpeed = (n: number) => Number.isFinite(n) && n >= 10 && n <= 200;

export function readTypingSpeed(storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage): number {
  try {
    const raw = storage?.getItem(typingSpeedKey);
    const n = raw === null || raw === undefined || raw.trim() === '' ? NaN : Number(raw);
    return validTypingSpeed(n) ? n : defaultTypingSpeed;
  } catch {
    return defaultTypingSpeed;
  }
}

export function writeTypingSpeed(n: number, storage: Pick<Storage, 'setItem'> | undefined = globalThis.localStorage): void {
  try {
    storage?.setItem(typingSpeedKey, String(n));
  } catch {
    // The estimate still uses the speed for this visit.
  }
}
