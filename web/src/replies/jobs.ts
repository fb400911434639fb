// The service's transcription jobs, and the shell's saved copies of a recording's requests.
import { boolean, fields, list, nullable, number, optional, ReplyError, shape, string, type Decoder } from '../decode';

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

export const selection: Decoder<Selection> = shape({ provider: string, model: string });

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
