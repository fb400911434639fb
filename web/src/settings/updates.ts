// The page's updates controller and what the update card shows of the shell's update status.
import { useCallback, useEffect, useRef, useState } from 'react';
import { callCommand, failureText } from '../bridge';
import { readWhileWatched } from '../page/watched';
import type { UpdateStatus } from '../replies';

export const firstCheckMs = 10_000;
export const checkEveryMs = 21_600_000;
const statusEveryMs = 1_000;
const movingStages = new Set(['checking', 'downloading', 'installing']);

export type UpdateAction = 'updates_check' | 'updates_download' | 'updates_install' | 'updates_cancel';

export interface UpdatesController {
  view: UpdateStatus | null;
  error: string;
  acting: boolean;
  enabled: boolean;
  run: (action: UpdateAction) => Promise<void>;
}

// Follows the shell's update status, and checks on its own a short while after start, then every
// six hours; inside the shell only.
export function useUpdatesController(enabled: boolean): UpdatesController {
  const [view, setView] = useState<UpdateStatus | null>(null);
  const [error, setError] = useState('');
  const [acting, setActing] = useState(false);
  const alive = useRef(true);

  const read = useCallback(
    () =>
      callCommand('updates_status').then(
        // An unchanged status keeps the view held, so the page does not redraw every second.
        (s) => alive.current && setView((v) => (JSON.stringify(v) === JSON.stringify(s) ? v : s)),
        () => {},
      ),
    [],
  );

  const run = useCallback(
    async (action: UpdateAction) => {
      setActing(true);
      setError('');
      try {
        if (action === 'updates_cancel') {
          await callCommand('updates_cancel');
          read();
        } else {
          const next = await callCommand(action);
          if (alive.current) setView(next);
        }
      } catch (e) {
        if (alive.current) setError(failureText(e, 'The update action failed.'));
      } finally {
        if (alive.current) setActing(false);
      }
    },
    [read],
  );

  // The status changes only while an operation runs, and only this page starts them: with none
  // under way a read finds what the view holds, so it is read while one runs (or before the first
  // answer), and only while someone looks at the window, again at once when they look.
  const moving = view === null || acting || movingStages.has(view.stage);
  useEffect(() => {
    if (!enabled || !moving) return;
    const status = readWhileWatched(read, statusEveryMs);
    return () => status.stop();
  }, [enabled, moving, read]);

  useEffect(() => {
    alive.current = true;
    if (!enabled) return;
    let every: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      void run('updates_check');
      every = setInterval(() => void run('updates_check'), checkEveryMs);
    }, firstCheckMs);
    return () => {
      alive.current = false;
      clearTimeout(first);
      if (every) clearInterval(every);
    };
  }, [enabled, read, run]);

  return { view, error, acting, enabled, run };
}

export type StateIcon = 'alert' | 'download' | 'refresh' | 'check';

// The shell's refusals for a build that has no update source: not a failure, just nothing to check.
const notConfigured = new Set(['Missing update endpoint.', 'Missing updater trust key.']);
export const updatesConfigured = (view: UpdateStatus | null, error: string) => !notConfigured.has(error) && !notConfigured.has(view?.error ?? '');

const megabytes = (bytes: number) => `${Math.round(bytes / 1_048_576)} MB`;

// What the card shows for a view, the controller's error and whether an action runs.
export function updateCard(view: UpdateStatus | null, error: string, acting: boolean) {
  const stage = view?.stage ?? 'unchecked';
  const busy = acting || stage === 'checking' || stage === 'downloading' || stage === 'installing';
  const configured = updatesConfigured(view, error);
  const problem = configured ? error || view?.error || '' : '';
  const available = view?.available ?? null;
  let state: { icon: StateIcon; text: string };
  if (!configured) state = { icon: 'check', text: 'This build does not check for updates. New versions come from where you installed it.' };
  else if (problem && stage === 'error') state = { icon: 'alert', text: 'Could not check for updates' };
  else if (problem) state = { icon: 'alert', text: 'Update failed' };
  else if (stage === 'ready') state = { icon: 'download', text: 'Ready to install' };
  else if (stage === 'downloading') state = { icon: 'download', text: available ? `Downloading ${available}` : 'Downloading' };
  else if (stage === 'installing') state = { icon: 'download', text: 'Preparing to update and restart' };
  else if (stage === 'checking') state = { icon: 'refresh', text: 'Checking for updates' };
  else if (available) state = { icon: 'download', text: `Version ${available} is available` };
  else if (stage === 'current') state = { icon: 'check', text: 'Velloran Dictate is up to date' };
  else state = { icon: 'refresh', text: 'Not checked yet' };

  const checked = view?.checked_at != null ? ` · last checked ${new Date(view.checked_at * 1000).toLocaleString()}` : ' · no successful check yet';
  const versionLine = `Installed ${view ? view.installed : 'Checking…'}${checked}`;

  let progress: { percent: number; text: string } | null = null;
  if (stage === 'downloading' && view) {
    const total = view.total;
    progress =
      total != null && total > 0
        ? { percent: Math.round((100 * view.downloaded) / total), text: `${megabytes(view.downloaded)} of ${megabytes(total)} downloaded` }
        : { percent: 35, text: `${megabytes(view.downloaded)} downloaded` };
  }

  const actions: { label: string; action: UpdateAction; primary: boolean; enabled: boolean }[] = configured
    ? [{ label: 'Check for updates', action: 'updates_check', primary: false, enabled: !busy && stage !== 'ready' }]
    : [];
  if (stage === 'downloading' || stage === 'ready')
    actions.push({ label: stage === 'ready' ? 'Discard download' : 'Cancel download', action: 'updates_cancel', primary: false, enabled: true });
  if (available && stage !== 'ready') actions.push({ label: `Download ${available}`, action: 'updates_download', primary: true, enabled: !busy });
  if (stage === 'ready') actions.push({ label: 'Update and restart', action: 'updates_install', primary: true, enabled: !busy });

  return { stage, busy, problem, state, versionLine, notes: view?.notes ?? null, progress, ready: stage === 'ready', actions };
}

// The groups of the licences view: the three named ones first, then others in first-seen order.
export function noticeGroups<T extends { group: string }>(notices: T[]): [string, T[]][] {
  const order = ['Models', 'Application', 'Speech and text runtime'];
  for (const n of notices) if (!order.includes(n.group)) order.push(n.group);
  return order.map((g): [string, T[]] => [g, notices.filter((n) => n.group === g)]).filter(([, list]) => list.length > 0);
}
