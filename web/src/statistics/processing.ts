// The loader of the mode-processing attempts that the statistics read: four requests at a time,
// restarted whenever the set of jobs changes, and attempts still pending asked for again.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { anything, fields, list, nullable, number, oneOf, optional, shape, string, type Decoder } from '../decode';
import { selection } from '../replies';
import { idSegment, readEnvelope } from '../service/client';
import type { ProcessingAttempt } from './modelStats';

export interface Measurements {
  attempts: ReadonlyMap<string, ProcessingAttempt[]>;
  failed: ReadonlySet<string>;
  loading: boolean;
}

export type FetchAttempts = (jobId: string, signal: AbortSignal) => Promise<unknown>;

export const processingWorkers = 4;
export const repollMs = 3000;

const fetchAttempts: FetchAttempts = (jobId, signal) => readEnvelope(`/api/v1/jobs/${idSegment(jobId, 'job ID')}/processing`, anything, { signal });

// What the figures read of an attempt; its diagnostics are read field by field where used.
const attemptList: Decoder<ProcessingAttempt[]> = list(
  shape({
    id: string,
    job_id: string,
    created_at_ms: optional(number),
    state: shape({ state: oneOf('pending', 'succeeded', 'failed') }),
    profile: shape({ kind: string, name: string, text_model: optional(nullable(selection)), fallback_model: optional(nullable(selection)) }),
    diagnostics: optional(nullable(fields)),
  }),
);

// Runs until `signal` aborts: reads every id, publishes once the queue is done, then asks again
// after 3 s for the ids that still have a pending attempt.
export async function loadMeasurements(
  ids: readonly string[],
  publish: (m: Measurements) => void,
  signal: AbortSignal,
  fetch: FetchAttempts = fetchAttempts,
): Promise<void> {
  const attempts = new Map<string, ProcessingAttempt[]>();
  const failed = new Set<string>();
  let round = [...ids];
  while (round.length > 0 && !signal.aborted) {
    const queue = [...round];
    const worker = async () => {
      for (let id = queue.shift(); id !== undefined && !signal.aborted; id = queue.shift()) {
        try {
          attempts.set(id, attemptList(await fetch(id, signal)));
          failed.delete(id);
        } catch {
          if (!signal.aborted) failed.add(id);
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(processingWorkers, queue.length) }, worker));
    if (signal.aborted) return;
    publish({ attempts: new Map(attempts), failed: new Set(failed), loading: false });
    round = [...attempts].filter(([, list]) => list.some((a) => a.state?.state === 'pending')).map(([id]) => id);
    if (round.length > 0)
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, repollMs);
        signal.addEventListener('abort', () => {
          clearTimeout(timer);
          resolve();
        });
      });
  }
}

export function useProcessingMeasurements(jobIds: readonly string[], fetch?: FetchAttempts): Measurements & { reload: () => void } {
  const key = useMemo(() => [...new Set(jobIds)].sort().join(' '), [jobIds]);
  const [generation, setGeneration] = useState(0);
  const [state, setState] = useState<Measurements>({ attempts: new Map(), failed: new Set(), loading: key !== '' });
  useEffect(() => {
    const ids = key === '' ? [] : key.split(' ');
    setState({ attempts: new Map(), failed: new Set(), loading: ids.length > 0 });
    const abort = new AbortController();
    void loadMeasurements(ids, setState, abort.signal, fetch);
    return () => abort.abort();
  }, [key, generation, fetch]);
  const reload = useCallback(() => setGeneration((g) => g + 1), []);
  return { ...state, reload };
}
