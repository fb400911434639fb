// The values the shell and the service answer the pages with, and their readers.
import { anything, boolean, fields, list, nullable, number, oneOf, optional, ReplyError, shape, string, type Decoder } from './decode';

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

export const selection: Decoder<Selection> = shape({ provider: string, model: string });

// Where a mode's run over a transcript stands.
export type AttemptState = { state: 'pending' } | { state: 'succeeded'; text: string } | { state: 'failed'; error: { code?: string; message: string } };

export const attemptState: Decoder<AttemptState> = (value) => {
  const s = fields(value);
  switch (s.state) {
    case 'pending':
      return { ...s, state: s.state };
    case 'succeeded':
      return { ...s, state: s.state, text: string(s.text) };
    case 'failed':
      return { ...s, state: s.state, error: shape({ code: optional(string), message: string })(s.error) };
  }
  throw new ReplyError('an attempt state');
};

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
  cancel?: string;
  toggle?: boolean;
  paste_into?: 'stop' | 'start';
  preserve_clipboard?: boolean;
  private_clipboard?: boolean;
  visibility?: 'recording' | 'always' | 'off';
  placement?: 'bottom' | 'top' | 'remembered';
  position?: unknown;
  scale?: number;
  reduced_motion?: boolean;
  completion_hold_ms?: number;
  auto_dismiss?: boolean;
  panel_colors?: { background: string; wave: string } | null;
}

// The shell sends the whole record; the page saves it back whole, keeping what it does not show.
export const desktopPreferences: Decoder<DesktopPreferences> = shape({
  recording: optional(string),
  cancel: optional(string),
  toggle: optional(boolean),
  paste_into: optional(oneOf('stop', 'start')),
  preserve_clipboard: optional(boolean),
  private_clipboard: optional(boolean),
  visibility: optional(oneOf('recording', 'always', 'off')),
  placement: optional(oneOf('bottom', 'top', 'remembered')),
  position: optional(anything),
  scale: optional(number),
  reduced_motion: optional(boolean),
  completion_hold_ms: optional(number),
  auto_dismiss: optional(boolean),
  panel_colors: optional(nullable(shape({ background: string, wave: string }))),
});

export interface SystemSettings {
  launch_at_login: boolean;
  sounds: boolean;
  duck_audio: boolean;
}
export const systemSettings: Decoder<SystemSettings> = shape({ launch_at_login: boolean, sounds: boolean, duck_audio: boolean });
export const credentialAnswer: Decoder<'saved' | 'canceled'> = oneOf('saved', 'canceled');
export const onboarding: Decoder<{ completed_version: number; current_version: number }> = shape({ completed_version: number, current_version: number });
export const dataLocation: Decoder<{ root: string }> = shape({ root: string });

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
export const transcriptPage = shape({ records: list(transcriptRecord), next: nullable(string) });
export const transcriptPreview = shape({ id: string, local_records: number, trust: string });
export type TranscriptPreview = ReturnType<typeof transcriptPreview>;

// ---- Backup, restore and settings sync ----

export const syncCategories = ['settings', 'dictionary'] as const;
export type SyncCategory = (typeof syncCategories)[number];
// Lists the shell reports may name any account category; transcripts have their own history view.
const category = oneOf('settings', 'dictionary', 'transcripts');

const outcome = shape({ outcome: oneOf('applied', 'unchanged', 'preserved', 'partial'), reason: optional(nullable(string)) });
export type Outcome = ReturnType<typeof outcome>;
const settingChange = shape({ id: string, key: string, current: optional(anything), incoming: anything, outcome });
const entryView = shape({ id: string, entry: fields });
export const importPreview = shape({
  import_id: string,
  settings: list(settingChange),
  dictionary: shape({
    added: list(anything),
    conflicts: list(shape({ id: string, local: fields, incoming: fields })),
    unchanged: number,
    removed: list(entryView),
    overlapping: number,
    reordered: boolean,
  }),
  conflict_ids: list(string),
});
export type ImportPreview = ReturnType<typeof importPreview>;
const counts = shape({ settings: optional(number), dictionary: optional(number) });
export const syncPreview = shape({ preview: importPreview, cloud: counts, uploads: counts });
export type SyncPreview = ReturnType<typeof syncPreview>;

export type Receipt =
  | { state: 'applied'; import_id: string; local_revision: number; rollback_snapshot_id: string; outcomes: Record<string, Outcome> }
  | { state: 'not_applied'; import_id: string; reason: string };
const applied = shape({ import_id: string, local_revision: number, rollback_snapshot_id: string, outcomes: optional(nullable(fields)) });
export const receipt: Decoder<Receipt> = (value) => {
  const r = fields(value);
  if (r.state === 'applied') {
    const a = applied(r);
    const outcomes = Object.fromEntries(Object.entries(a.outcomes ?? {}).map(([k, o]) => [k, outcome(o)]));
    return { state: 'applied', import_id: a.import_id, local_revision: a.local_revision, rollback_snapshot_id: a.rollback_snapshot_id, outcomes };
  }
  if (r.state === 'not_applied') return { state: 'not_applied', import_id: string(r.import_id), reason: string(r.reason) };
  throw new ReplyError('a receipt');
};

export const portableTheme = shape({ id: string, kind: oneOf('light', 'dark') });
export const portableStatus = shape({
  sync_available: boolean,
  last_import: nullable(
    shape({ import_id: string, rollback_snapshot_id: string, local_revision: number, current_revision: number, categories: list(category) }),
  ),
  kept: list(shape({ key: string, value: anything, reason: string })),
  theme: nullable(portableTheme),
  sync: nullable(
    shape({
      joined: list(category),
      paused: boolean,
      pending: number,
      last_success_ms: nullable(number),
      last_error: nullable(string),
      notices: list(shape({ kind: string, category: optional(nullable(string)) })),
      conflicts: list(shape({ id: string, key: nullable(string), local: anything, remote: anything })),
    }),
  ),
});
export type PortableStatus = ReturnType<typeof portableStatus>;

// ---- Storage ----

export const storageUsage = shape({ audio_bytes: number, data_bytes: number, data_limit_bytes: number, models_bytes: number, state_bytes: number });
export const deletionPreview = shape({ id: string, recordings: number, jobs: number, history: boolean, before_ms: nullable(number) });
export const deletionResult = shape({ history: boolean, recording_ids: list(string) });

// ---- Writing modes ----

export const modeKinds = ['regular', 'super', 'command'] as const;
export type ModeKind = (typeof modeKinds)[number];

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

export const modeProfile: Decoder<ModeProfile> = shape({
  id: string,
  name: string,
  kind: oneOf(...modeKinds),
  revision: optional(number),
  text_model: optional(nullable(selection)),
  shortcut: optional(nullable(string)),
});

export const modeSettings: Decoder<ModeSettings> = shape({
  revision: optional(number),
  active: string,
  profiles: list(modeProfile),
});

// A mode's trial run over a sample text.
export const modePreview = shape({ input_text: string, text: string, diagnostics: optional(shape({ processing_ms: optional(number) })) });
export type ModePreview = ReturnType<typeof modePreview>;

// A saved transcript run through a mode, as the processing views read it.
export interface ProcessingAttempt {
  id: string;
  created_at_ms: number;
  state: AttemptState;
  profile: { name: string; revision?: number; kind?: string; instructions?: string; text_model?: Selection | null; fallback_model?: Selection | null };
  prompt_version?: number;
  input_text?: string;
  request?: { context?: Partial<{ application: string; selected_text: string; clipboard: string }> };
  diagnostics?: {
    processing_ms?: number;
    reused_draft?: boolean;
    prepared_at_release?: boolean;
    original_used?: boolean;
    fallback_used?: boolean;
    served_by?: string;
    model_attempts?: ModelAttempt[];
  };
}

export interface ModelAttempt {
  role: string;
  selection?: Selection;
  state: string;
  error?: string;
  elapsed_ms?: number;
}

export const processingAttempt: Decoder<ProcessingAttempt> = shape({
  id: string,
  created_at_ms: number,
  state: attemptState,
  profile: shape({
    name: string,
    revision: optional(number),
    kind: optional(string),
    instructions: optional(string),
    text_model: optional(nullable(selection)),
    fallback_model: optional(nullable(selection)),
  }),
  prompt_version: optional(number),
  input_text: optional(string),
  request: optional(shape({ context: optional(fields) })),
  diagnostics: optional(
    shape({
      processing_ms: optional(number),
      served_by: optional(string),
      model_attempts: optional(
        list(shape({ role: string, selection: optional(selection), state: string, error: optional(string), elapsed_ms: optional(number) })),
      ),
    }),
  ),
});

// The text models the user added, and the hosts OpenRouter offers for one of them.
export type CloudProvider = 'openai' | 'gemini' | 'grok' | 'openrouter';

export const customModel = shape({
  provider: oneOf<CloudProvider>('openai', 'gemini', 'grok', 'openrouter'),
  model: string,
  fast: string,
  balanced: string,
  only_hosts: list(string),
  ignore_hosts: list(string),
});
export type CustomModel = ReturnType<typeof customModel>;

export const hostEntry = shape({ tag: string, name: string, quantization: nullable(string), uptime: nullable(number) });
export type HostEntry = ReturnType<typeof hostEntry>;

// ---- Updates and notices ----

export const updateStatus = shape({
  installed: string,
  available: nullable(string),
  notes: nullable(string),
  stage: string,
  downloaded: number,
  total: nullable(number),
  checked_at: nullable(number),
  error: nullable(string),
});
export type UpdateStatus = ReturnType<typeof updateStatus>;

export const notice = shape({ path: string, title: string, group: string, kind: string });
export type Notice = ReturnType<typeof notice>;
