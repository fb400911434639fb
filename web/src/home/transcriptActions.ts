// What the reader column does for one saved dictation, each with its own state: the corrected text,
// the clean-up, polishing with a Super profile and copying.
import { useCallback, useEffect, useRef, useState } from 'react';
import { boolean, isFields, list, readOrNothing, shape, string, textAt } from '../decode';
import { emptyCapturedContext, ModesApi } from '../service/apis';
import { envelope, idSegment, JobsApi, serviceFetch, type Job } from '../service/client';
import { job as readJob } from '../replies';
import { clipboardFailed, copiedMs, copyText } from '../ui/format';
import type { ModeProfile } from './dock';
import { cleanupOf, pickPolishProfile } from './transcriptText';
import { useLoaded } from '../ui/loaded';

// The text after corrections and snippets, read again on request.
export function useCorrectedText(jobId: string | null) {
  const [corrected, setCorrected] = useState('');
  const [failed, setFailed] = useState(false);
  const [round, setRound] = useState(0);
  useEffect(() => {
    if (!jobId) {
      setCorrected('');
      return;
    }
    const abort = new AbortController();
    JobsApi.processed(jobId).then(
      (d) => {
        if (abort.signal.aborted) return;
        setCorrected(typeof d.text === 'string' ? d.text : '');
        setFailed(false);
      },
      () => !abort.signal.aborted && setFailed(true),
    );
    return () => abort.abort();
  }, [jobId, round]);
  return { corrected, failed, retry: () => setRound((n) => n + 1) };
}

async function cleanupRequest(path: string, init: RequestInit = {}): Promise<unknown> {
  const fallback = 'Cleanup request failed. Your original transcript remains available.';
  const reply = await serviceFetch(path, init);
  const body: unknown = await reply.json().catch(() => null);
  const data = isFields(body) && body.api_version === '1' ? body.data : undefined;
  if (!reply.ok || data === undefined) throw new Error(textAt(body, 'error', 'message') || fallback);
  return data;
}

const cleanupChoices = list(shape({ configured: boolean, selection: shape({ provider: string, model: string }) }));

// The models transcript cleanup can use, as the service offers them.
export async function loadCleanupChoices() {
  const read = readOrNothing(cleanupChoices, await cleanupRequest('/api/v1/cleanup/providers'));
  if (!read) throw new Error('Cleanup providers could not be loaded. Original transcripts are unaffected.');
  return read;
}

// The clean-up of a job's text: the configured provider, the request, and a pending clean-up
// followed until it settles.
const noChoices: ReturnType<typeof cleanupChoices> = [];

export function useCleanup(job: Job | undefined, updateJob: (job: Job) => Promise<void>) {
  const choices = useLoaded(loadCleanupChoices).value ?? noChoices;
  const [cleaning, setCleaning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const cleanup = cleanupOf(job);
  const pending = cleanup?.state === 'pending';
  const jobId = job?.status.state === 'succeeded' ? job.id : null;
  useEffect(() => {
    if (!jobId || !pending) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout>;
    const poll = () =>
      JobsApi.get(jobId).then(
        (next) => {
          if (!live) return;
          setError(null);
          void updateJob(next);
          if (cleanupOf(next)?.state === 'pending') timer = setTimeout(poll, 1000);
        },
        () => {
          if (!live) return;
          setError('Cleanup status could not be refreshed. The original transcript is available; retrying is safe.');
          timer = setTimeout(poll, 1000);
        },
      );
    timer = setTimeout(poll, 500);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [jobId, pending, updateJob]);

  const configured = choices.find((c) => c.configured);
  const start = async () => {
    if (!job || cleaning || !configured) return;
    setCleaning(true);
    try {
      const next = readJob(await cleanupRequest(`/api/v1/jobs/${idSegment(job.id, 'job ID')}/cleanup`, { method: 'POST', ...envelope(configured.selection) }));
      setError(null);
      await updateJob(next);
    } catch (failure) {
      setError(failure instanceof Error && failure.message ? failure.message : 'Cleanup failed. The original transcript is available.');
    } finally {
      setCleaning(false);
    }
  };
  return { cleanup, pending, cleaning, error, available: configured !== undefined, start };
}

// Polishing the job's text with a Super profile: the one asked for, else the current or active one.
export function usePolish(job: Job | undefined, current: ModeProfile | undefined, done: () => void) {
  const [polishing, setPolishing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const polish = async (requested: string | null) => {
    if (!job || polishing) return;
    setPolishing(true);
    setError(null);
    try {
      const chosen = pickPolishProfile(await ModesApi.settings(), requested, current);
      if (!chosen) {
        setError('Choose a Super profile in Settings → Modes.');
        return;
      }
      await ModesApi.process(job.id, {
        operation_id: crypto.randomUUID(),
        profile_id: chosen.id,
        profile_revision: chosen.revision,
        context: emptyCapturedContext(),
      });
      done();
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setPolishing(false);
    }
  };
  return { polishing, error, polish };
}

// Copying a text, with the status it shows for a moment; Ctrl+C copies `shown` when nothing else
// would be copied.
export function useCopy(shown: string) {
  const [copied, setCopied] = useState(false);
  const [status, setStatus] = useState('');
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const later = useCallback((ms: number, step: () => void) => void timers.current.push(setTimeout(step, ms)), []);
  const copy = useCallback(
    async (value: string) => {
      if (await copyText(value)) {
        setCopied(true);
        setStatus('Copied');
      } else setStatus(clipboardFailed);
      later(copiedMs, () => {
        setCopied(false);
        setStatus('');
      });
    },
    [later],
  );
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey || event.key.toLowerCase() !== 'c' || !shown) return;
      const active = document.activeElement as HTMLElement | null;
      if (active && (active.matches('input, textarea, select') || active.isContentEditable)) return;
      if ((window.getSelection()?.toString() ?? '') !== '' || document.querySelector('[aria-modal=true]')) return;
      event.preventDefault();
      void copy(shown);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [shown, copy]);
  return { copied, status, copy, later };
}
