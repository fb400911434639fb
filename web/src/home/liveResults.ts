// The mode processing state of many jobs at once: four readers share one queue, settled jobs are
// not read again, and answers are published at most every 100 ms.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { boolean, nullable, number, oneOf, optional, shape, string, type Decoder } from '../decode';
import { attemptState, selection, type AttemptState } from '../replies';
import { idSegment, readEnvelope } from '../service/client';

export interface ModeAttempt {
  id?: string;
  state: AttemptState;
  profile?: {
    id: string;
    name: string;
    kind: 'regular' | 'super' | 'command';
    revision?: number;
    text_model?: { provider: string; model: string } | null;
    fallback_model?: unknown;
  };
  diagnostics?: {
    original_used?: boolean;
    fallback_used?: boolean;
    fallback_attempted?: boolean;
    selected_model?: { provider: string; model: string } | null;
    reused_draft?: boolean;
    prepared_at_release?: boolean;
    processing_ms?: number;
    delivery?: unknown;
  };
  stop_to_delivery_ms?: number;
}

export interface DeliveryReceipt {
  attempt_id?: string;
  original_used?: boolean;
  pasted?: boolean;
  copied?: boolean;
  app?: string | null;
  stop_to_delivery_ms?: number | null;
}

export type LiveStatus = 'loading' | 'pending' | 'none' | 'succeeded' | 'failed' | 'unavailable';

export interface LiveProcessingResult {
  status: LiveStatus;
  attempt?: ModeAttempt | null;
  delivery?: DeliveryReceipt | null;
}

interface LiveAnswer {
  bound?: boolean;
  attempt?: ModeAttempt | null;
  selected_attempt?: ModeAttempt | null;
  delivery?: DeliveryReceipt | null;
}

export const isSettled = (r: LiveProcessingResult | undefined) => r?.status === 'none' || r?.status === 'succeeded' || r?.status === 'failed';
export const loading: LiveProcessingResult = { status: 'loading' };

export function resultOf(answer: LiveAnswer): LiveProcessingResult {
  const attempt = answer.selected_attempt ?? answer.attempt ?? null;
  const status: LiveStatus = attempt ? attempt.state.state : answer.bound ? 'pending' : 'none';
  return { status, attempt, delivery: answer.delivery ?? null };
}

// What the views read of an attempt: its state and the parts they show, each checked when present.
const modeAttempt: Decoder<ModeAttempt> = shape({
  id: optional(string),
  state: attemptState,
  profile: optional(
    shape({ id: string, name: string, kind: oneOf('regular', 'super', 'command'), revision: optional(number), text_model: optional(nullable(selection)) }),
  ),
  diagnostics: optional(
    shape({
      original_used: optional(boolean),
      fallback_used: optional(boolean),
      fallback_attempted: optional(boolean),
      selected_model: optional(nullable(selection)),
      reused_draft: optional(boolean),
      prepared_at_release: optional(boolean),
      processing_ms: optional(number),
    }),
  ),
  stop_to_delivery_ms: optional(number),
});

const liveAnswer: Decoder<LiveAnswer> = shape({
  bound: optional(boolean),
  attempt: optional(nullable(modeAttempt)),
  selected_attempt: optional(nullable(modeAttempt)),
  delivery: optional(
    nullable(
      shape({
        attempt_id: optional(string),
        original_used: optional(boolean),
        pasted: optional(boolean),
        copied: optional(boolean),
        app: optional(nullable(string)),
        stop_to_delivery_ms: optional(nullable(number)),
      }),
    ),
  ),
});

export const readLive = (id: string, signal: AbortSignal) => readEnvelope(`/api/v1/jobs/${idSegment(id, 'job ID')}/live-processing`, liveAnswer, { signal });

export const workers = 4;
export const publishMs = 100;
export const passGapMs = 1000;
export const maxFailures = 3;

// Reads until every id is settled or has failed three times; `publish` gets the whole map.
export function followLive(
  ids: string[],
  start: Map<string, LiveProcessingResult>,
  publish: (m: Map<string, LiveProcessingResult>) => void,
  read = readLive,
): () => void {
  const abort = new AbortController();
  const results = new Map(start);
  const failures = new Map<string, number>();
  let lastPublish = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let dirty = false;
  const flush = () => {
    if (abort.signal.aborted || !dirty) return;
    dirty = false;
    lastPublish = Date.now();
    publish(new Map(results));
  };
  const maybeFlush = () => {
    dirty = true;
    if (Date.now() - lastPublish >= publishMs) flush();
  };
  const done = (id: string) => isSettled(results.get(id)) || (failures.get(id) ?? 0) >= maxFailures;
  const pass = async () => {
    const queue = ids.filter((id) => !done(id));
    const worker = async () => {
      for (let id = queue.shift(); id !== undefined && !abort.signal.aborted; id = queue.shift()) {
        try {
          results.set(id, resultOf(await read(id, abort.signal)));
          failures.delete(id);
        } catch {
          if (abort.signal.aborted) return;
          failures.set(id, (failures.get(id) ?? 0) + 1);
          results.set(id, { status: 'unavailable' });
        }
        maybeFlush();
      }
    };
    await Promise.all(Array.from({ length: Math.min(workers, queue.length) }, worker));
    if (abort.signal.aborted) return;
    flush();
    if (ids.some((id) => !done(id))) timer = setTimeout(() => void pass(), passGapMs);
  };
  void pass();
  return () => {
    abort.abort();
    if (timer !== null) clearTimeout(timer);
  };
}

export function useLiveProcessingResults(jobIds: string[]): { results: Map<string, LiveProcessingResult>; reload: () => void } {
  const key = useMemo(() => [...new Set(jobIds)].sort().join(','), [jobIds]);
  const [results, setResults] = useState(() => new Map<string, LiveProcessingResult>());
  const [round, setRound] = useState(0);
  const current = useRef(results);
  current.current = results;
  useEffect(() => {
    // Started in a task of its own, so a long history draws its rows before thousands of reads
    // are set up and the first ones sent.
    let stop = () => {};
    const start = setTimeout(() => {
      const ids = key === '' ? [] : key.split(',');
      const wanted = new Set(ids);
      const kept = new Map([...current.current].filter(([id]) => wanted.has(id)));
      stop = followLive(ids, kept, setResults);
    });
    return () => {
      clearTimeout(start);
      stop();
    };
  }, [key, round]);
  const reload = useCallback(() => {
    setResults(new Map());
    current.current = new Map();
    setRound((n) => n + 1);
  }, []);
  return { results, reload };
}
