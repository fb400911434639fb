// The saved transcriptions as the home page, history and statistics see them, over the owner.
import { useCallback, useEffect, useState } from 'react';
import { paced } from './viewPace';
import type { Job } from '../service/client';
import type { SavedCapture } from '../session/captureAdapter';
import type { SavedAttempt } from '../session/jobTracker';
import type { SessionMessage, SessionSnapshot } from '../session/messages';
import type { SessionOwner } from '../session/owner';

export interface OwnerJobs {
  saved: Map<string, SavedAttempt>;
  ready: true;
  sessionBusy: boolean;
  snapshot: SessionSnapshot;
  errors: Map<string, string>;
  working: Record<string, true>;
  transcribe: (recording: Pick<SavedCapture, 'id'>) => Promise<void>;
  updateJob: (job: Job) => Promise<void>;
}

const busyStates = new Set(['requesting', 'capturing', 'saving', 'queued', 'transcribing']);

// A dictation is under way: from the start's request until its text is there or it has ended.
export const isSessionBusy = (snapshot: SessionSnapshot) => busyStates.has(snapshot.state);

// What each failure code of a dictation means, in the user's words.
const failureReasons: Record<string, string> = {
  capture_failed: 'the recording did not start',
  session_exists: 'this dictation had already started',
  storage_failed: 'the recording could not be read or saved',
  capture_or_storage_failed: 'the recording ended with an error',
  audio_missing: 'no audio was recorded',
  backend_or_storage_unavailable: 'the speech service or its storage could not be reached',
  not_implemented: 'this is not available here',
  provider_unavailable: 'the speech provider is not available',
  invalid_request: 'the request was refused',
  recording_not_found: 'the recording was not found',
  audio_not_saved: 'the audio was not saved',
  idempotency_conflict: 'it clashed with an earlier request',
  authentication_failed: 'the provider did not accept your key',
  rate_limited: 'the service was busy',
  provider_timeout: 'the provider took too long',
  provider_failed: 'the provider failed',
  invalid_provider_response: 'the provider gave an unusable answer',
  unsupported_capability: 'the model cannot do this',
  interrupted: 'it was interrupted',
};

export const failureReason = (code: string | null) => (code && Object.hasOwn(failureReasons, code) ? failureReasons[code] : 'something went wrong');

export function jobErrors(own: Map<string, string>, snapshot: SessionSnapshot): Map<string, string> {
  const errors = new Map(own);
  if (snapshot.state === 'error' && snapshot.session_id)
    errors.set(
      snapshot.session_id,
      `Session failed (${failureReason(snapshot.error_code)}). Saved audio and previous text remain available; retry when ready.`,
    );
  return errors;
}

export function useOwnerJobs(owner: SessionOwner): OwnerJobs {
  const saved = () => new Map(owner.jobs.list().map((r) => [r.id, r]));
  const [records, setRecords] = useState(saved);
  const [snapshot, setSnapshot] = useState(owner.snapshot);
  const [own, setOwn] = useState(new Map<string, string>());
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the reader depends on the owner only
  useEffect(() => paced<[]>((l) => owner.jobs.subscribe(l))(() => setRecords(saved())), [owner]);
  useEffect(() => paced<[SessionMessage]>((l) => owner.subscribe(l))((m) => m.kind === 'snapshot' && setSnapshot(m)), [owner]);
  const note = useCallback((id: string, text: string | null) => {
    setOwn((current) => {
      const next = new Map(current);
      if (text === null) next.delete(id);
      else next.set(id, text);
      return next;
    });
  }, []);

  const sessionBusy = isSessionBusy(snapshot);
  return {
    saved: records,
    ready: true,
    sessionBusy,
    snapshot,
    errors: jobErrors(own, snapshot),
    working: sessionBusy && snapshot.session_id ? { [snapshot.session_id]: true } : {},
    transcribe: async (recording) => {
      const ack = await owner.dispatch(owner.command('retry', recording.id));
      note(recording.id, ack.outcome === 'rejected' ? `Retry unavailable (${ack.error_code}).` : null);
    },
    updateJob: async (job) => {
      try {
        await owner.jobs.updateJob(job);
      } catch {
        note(job.request.recording_id, 'Could not save updated text. Retry after checking storage.');
      }
    },
  };
}
