// Shared view state kept in the page address, so it survives reloads and every view follows it.
import { useSyncExternalStore } from 'react';

export const addressEvent = 'quorin:urlchange';

export function readAddress(): URLSearchParams {
  return new URLSearchParams(window.location.search);
}

export function setAddressKey(key: string, value: string | null, push = false): void {
  const query = readAddress();
  if (value === null) query.delete(key);
  else query.set(key, value);
  const search = query.toString();
  const url = `${window.location.pathname}${search ? `?${search}` : ''}${window.location.hash}`;
  if (push) window.history.pushState(window.history.state, '', url);
  else window.history.replaceState(window.history.state, '', url);
  window.dispatchEvent(new Event(addressEvent));
}

function subscribe(listener: () => void): () => void {
  window.addEventListener('popstate', listener);
  window.addEventListener(addressEvent, listener);
  return () => {
    window.removeEventListener('popstate', listener);
    window.removeEventListener(addressEvent, listener);
  };
}

export function useTextKey(key: string): [string | null, (value: string | null, push?: boolean) => void] {
  const value = useSyncExternalStore(subscribe, () => readAddress().get(key));
  return [value, (next, push) => setAddressKey(key, next, push)];
}

export function choiceValue<T extends string>(raw: string | null, allowed: readonly T[], fallback: T): T {
  return raw !== null && (allowed as readonly string[]).includes(raw) ? (raw as T) : fallback;
}

export function useChoiceKey<T extends string>(key: string, allowed: readonly T[], fallback: T): [T, (value: T, push?: boolean) => void] {
  const [raw, set] = useTextKey(key);
  return [choiceValue(raw, allowed, fallback), (next, push) => set(next === fallback ? null : next, push)];
}
