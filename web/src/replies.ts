// The values the shell and the service answer the pages with, and their readers.
import { boolean, fields, list, nullable, number, oneOf, optional, ReplyError, shape, string, type Decoder } from './decode';

// ---- Jobs (the service's, and the shell's saved copies) ----

export interface Selection {
  provider: string;
  model: string;
}

export type JobStatus =
  | { state: 'queued' }
  | { state: 'transcribing' }
  | { state: 'succeeded'; result: { transcript: { raw_text: string; [key: string]: unknown }; [key: string]: unknown } }
  | { state: 'failed'; error: { code: string; message: string } };

export interface TranscriptionRequest {
  recording_id: string;
  idempotency_key: string;
  options: Record<string, unknown>;
  retry_of_job_id?: string;
}

export interface Job {
  id: string;
  request: TranscriptionRequest;
  created_at_ms: number;
  updated_at_ms: number;
  status: JobStatus;
  recovery?: { attempts_started?: number; waiting_for_capacity?: boolean; canceled?: boolean };
  [key: string]: unknown;
}

const succeededResult = shape({ transcript: shape({ raw_text: string }) });
const jobError = shape({ code: string, message: string });

const jobStatus: Decoder<JobStatus> = (value) => {
  const status = fields(value);
  switch (status.state) {
    case 'queued':
    case 'transcribing':
      return { ...status, state: status.state };
    case 'succeeded':
      return { ...status, state: status.state, result: succeededResult(status.result) };
    case 'failed':
      return { ...status, state: status.state, error: jobError(status.error) };
  }
  throw new ReplyError('a job state');
};

export const transcriptionRequest: Decoder<TranscriptionRequest> = shape({
  recording_id: string,
  idempotency_key: string,
  options: fields,
  retry_of_job_id: optional(string),
});

export const job: Decoder<Job> = shape({
  id: string,
  request: transcriptionRequest,
  created_at_ms: number,
  updated_at_ms: number,
  status: jobStatus,
  recovery: optional(shape({ attempts_started: optional(number), waiting_for_capacity: optional(boolean), canceled: optional(boolean) })),
});

// A recording's transcription requests as the page keeps them: the latest job and the earlier ones.
export interface SavedAttempt {
  id: string;
  request: TranscriptionRequest;
  job?: Job;
  history?: Job[];
}

export const savedAttempts: Decoder<SavedAttempt[] | null> = nullable(
  list(shape({ id: string, request: transcriptionRequest, job: optional(job), history: optional(list(job)) })),
);

// ---- The native recorder ----

export interface RecorderStatus {
  active: boolean;
  id: string | null;
  elapsed: number;
  saved_bytes: number;
  error: string | null;
  rms: number;
  peak: number;
  level_sequence: number;
  listening?: boolean;
}

export const recorderStatus: Decoder<RecorderStatus> = shape({
  active: boolean,
  id: nullable(string),
  elapsed: number,
  saved_bytes: number,
  error: nullable(string),
  rms: number,
  peak: number,
  level_sequence: number,
  listening: optional(boolean),
});

export interface SavedCapture {
  id: string;
  created_at_ms: number;
  input_language: string;
  duration_ms: number;
  byte_length: number;
  mime_type: string;
  capture_state: 'capturing' | 'complete' | 'interrupted';
  [key: string]: unknown;
}

export const savedCapture: Decoder<SavedCapture> = shape({
  id: string,
  created_at_ms: number,
  input_language: string,
  duration_ms: number,
  byte_length: number,
  mime_type: string,
  capture_state: oneOf('capturing', 'complete', 'interrupted'),
});

export interface Microphones {
  devices: { id: string; label: string }[];
  selected_id: string | null;
  prefer_built_in: boolean | null;
}

export const microphones: Decoder<Microphones> = shape({
  devices: list(shape({ id: string, label: string })),
  selected_id: nullable(string),
  prefer_built_in: nullable(boolean),
});

// ---- Delivery ----

export interface DeliveryResult {
  copied: boolean;
  pasted: boolean;
  message: string;
  app?: string;
}

export const deliveryResult: Decoder<DeliveryResult> = shape({ copied: boolean, pasted: boolean, message: string, app: optional(string) });

// The text to paste once the dictation's mode has finished, and whether it is the original.
export interface PreparedDelivery {
  text: string;
  original_used: boolean;
}

export const preparedDelivery: Decoder<PreparedDelivery> = shape({ text: string, original_used: boolean });

// ---- The window and the shell's preferences ----

export const windowState: Decoder<{ maximized: boolean }> = shape({ maximized: boolean });

export interface DesktopPreferences {
  recording?: string;
  toggle?: boolean;
  reduced_motion?: boolean;
}

export const desktopPreferences: Decoder<DesktopPreferences> = shape({
  recording: optional(string),
  toggle: optional(boolean),
  reduced_motion: optional(boolean),
});

// ---- Writing modes ----

export type ModeKind = 'regular' | 'super' | 'command';

export interface ModeProfile {
  id: string;
  name: string;
  kind: ModeKind;
  revision?: number;
  text_model?: Selection | null;
  shortcut?: string | null;
  [key: string]: unknown;
}

export interface ModeSettings {
  revision?: number;
  active: string;
  profiles: ModeProfile[];
  [key: string]: unknown;
}

export const modeSettings: Decoder<ModeSettings> = shape({
  revision: optional(number),
  active: string,
  profiles: list(
    shape({
      id: string,
      name: string,
      kind: oneOf('regular', 'super', 'command'),
      revision: optional(number),
      text_model: optional(nullable(shape({ provider: string, model: string }))),
      shortcut: optional(nullable(string)),
    }),
  ),
});
