// The account as the shell reports it, its clean-up tasks, and the synced transcript history.
import { anything, boolean, type Decoder, list, nullable, number, oneOf, optional, readOrNothing, shape, string } from '../decode';

// ---- Account ----

export const accountSnapshot = shape({
  state: oneOf('guest', 'signing_in', 'signed_in', 'reauth_required'),
  availability: oneOf('unavailable', 'not_configured', 'ready'),
  generation: number,
  reauthenticating: boolean,
  attemptId: optional(string),
  display: optional(shape({ email: nullable(string), name: nullable(string) })),
});
export type AccountSnapshot = ReturnType<typeof accountSnapshot>;
export const localCopySummary = shape({ items: number, unsynced: number });

const taskStates = ['reauthenticating', 'sending', 'pending', 'running', 'failed_retryable', 'failed', 'completed'] as const;
export const cleanupTask = shape({
  operationId: string,
  action: shape({ kind: string, everywhere: optional(nullable(boolean)) }),
  state: oneOf(...taskStates),
  error: optional(nullable(string)),
});
export type CleanupTask = ReturnType<typeof cleanupTask>;
export const accountTasks = shape({ configured: boolean, unfinished: list(cleanupTask) });

// ---- Transcript history ----

export const transcriptStatus = nullable(
  shape({
    joined: boolean,
    pending: number,
    not_synced: number,
    parked: optional(number),
    set_aside: optional(number),
    last_success_ms: optional(nullable(number)),
    error: optional(nullable(string)),
  }),
);
export type TranscriptStatus = NonNullable<ReturnType<typeof transcriptStatus>>;

const transcriptData = shape({
  kind: string,
  text: string,
  recorded_at_ms: optional(nullable(number)),
  created_at_ms: optional(nullable(number)),
  original_record_id: optional(nullable(string)),
  parent_record_id: optional(nullable(string)),
});
export const transcriptRecord = shape({
  id: string,
  category: string,
  origin_device_id: string,
  content: shape({ state: string, data: optional(anything) }),
});
export type TranscriptRecord = ReturnType<typeof transcriptRecord>;
// The text of a live transcript record, or undefined for anything else.
export const transcriptText = (r: TranscriptRecord) =>
  r.category === 'transcripts' && r.content.state === 'live' ? transcriptData(r.content.data) : undefined;
// A record that does not read is left out: one damaged row must not hide the rest of the page.
const readableRecords: Decoder<TranscriptRecord[]> = (v) => list(anything)(v).flatMap((r) => readOrNothing(transcriptRecord, r) ?? []);
export const transcriptPage = shape({ records: readableRecords, next: nullable(string) });
export const transcriptPreview = shape({ id: string, local_records: number, trust: string });
export type TranscriptPreview = ReturnType<typeof transcriptPreview>;
