// The page's client of the in-process service: the request and reply envelopes and the routes the
// dictation path uses.
import { boolean, fields, isFields, isIdentifier, list, optional, readOrNothing, shape, string, textAt, type Decoder, type Fields } from '../decode';
import { setupReportOf, type SetupReport } from './setupReport';
import { attemptState, job, selection, type AttemptState, type Job, type Selection, type TranscriptionRequest } from '../replies';
import type { Vocabulary, VocabularyDocument } from '../vocabulary';

export { effectiveVocabulary, type Vocabulary, type VocabularyDocument } from '../vocabulary';

export class ServiceError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'ServiceError';
  }
}

export const invalidResponseText = 'The server returned an invalid response. Saved audio is still available.';

export function serviceFetch(path: string, init: RequestInit = {}): Promise<Response> {
  return globalThis.fetch(path, init);
}

export function envelope(data: unknown): RequestInit {
  return {
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ api_version: '1', data }),
  };
}

async function readBody(reply: Response): Promise<Fields | null> {
  try {
    const value: unknown = await reply.json();
    return isFields(value) ? value : null;
  } catch {
    return null;
  }
}

// The reply's data, read by `decode`: a reply of the wrong shape fails here, not where it is used.
export async function readEnvelope<T>(path: string, decode: Decoder<T>, init: RequestInit = {}): Promise<T> {
  const reply = await serviceFetch(path, init);
  const body = await readBody(reply);
  if (!reply.ok) {
    const message =
      (body?.api_version === '1' ? textAt(body, 'error', 'message') : undefined) ?? `Request failed (${reply.status}). Saved audio is still available.`;
    throw new ServiceError(message, reply.status);
  }
  if (body?.api_version !== '1' || !body.data) throw new Error(invalidResponseText);
  return decode(body.data);
}

// Path segments built from ids are checked first and always encoded.
export function idSegment(id: string, what = 'ID'): string {
  if (!isIdentifier(id)) throw new Error(`Invalid ${what}.`);
  return encodeURIComponent(id);
}

// ---- Setup and settings ----

const setupTexts: Record<string, string> = {
  unsupported_capability: 'This model does not support the selected speech language. Choose a compatible model or language.',
  idempotency_conflict: 'Wait for inference, downloads or verification to finish. Cancel a download before deleting its files.',
  invalid_request: 'The setup request was rejected. Refresh and try again.',
};
const invalidSetupText = 'The server returned an invalid setup document.';

export async function setupRequest<T>(path: string, decode: Decoder<T>, init: RequestInit = {}, overrides: Record<string, string> = {}): Promise<T> {
  const reply = await serviceFetch(path, init);
  const body = await readBody(reply);
  if (!reply.ok) {
    const code = textAt(body, 'error', 'code') ?? '';
    if (Object.hasOwn(overrides, code)) throw new Error(overrides[code]);
    if (Object.hasOwn(setupTexts, code)) throw new Error(setupTexts[code]);
    if (reply.status === 503) throw new Error('Velloran Dictate’s backend is unavailable. Saved audio and text remain on this device.');
    throw new Error('Transcription setup could not be reached. Your choices are still here; try again.');
  }
  if (body?.api_version !== '1' || body.data === undefined) throw new Error(invalidSetupText);
  try {
    return decode(body.data);
  } catch {
    throw new Error(invalidSetupText);
  }
}

export type { Selection } from '../replies';

export interface TranscriptionSettings {
  selection: Selection;
  input_language: string;
  output_language: { mode: string; language?: string };
  vocabulary: Vocabulary;
  cleanup: { mode: string; [key: string]: unknown };
}

export interface PageSettings {
  ui_language: string;
  transcription: TranscriptionSettings;
}

export function defaultPageSettings(): PageSettings {
  return {
    ui_language: 'en',
    transcription: {
      selection: { provider: 'openai', model: 'gpt-transcribe' },
      input_language: 'en',
      output_language: { mode: 'preserve' },
      vocabulary: { hints: [], corrections: [], snippets: [] },
      cleanup: { mode: 'off' },
    },
  };
}

const pageSettings: Decoder<PageSettings> = shape({
  ui_language: string,
  transcription: shape({
    selection,
    input_language: string,
    output_language: shape({ mode: string, language: optional(string) }),
    vocabulary: shape({
      hints: list(string),
      corrections: list(shape({ from: string, to: string })),
      snippets: list(shape({ phrase: string, text: string })),
    }),
    cleanup: shape({ mode: string }),
  }),
});

export const setupReport = setupReportOf(pageSettings);

const modelIdPattern = /^[a-z0-9-]{1,64}$/;

const readSetup = (path: string, init: RequestInit = {}, overrides: Record<string, string> = {}) => setupRequest(path, setupReport, init, overrides);

export type { SetupReport } from './setupReport';

export const SetupApi = {
  load: () => readSetup('/api/v1/setup'),
  saveExecution: (choice: 'automatic' | 'cpu' | 'gpu') => readSetup('/api/v1/setup/execution', { method: 'PUT', ...envelope(choice) }),
  saveSettings(settings: PageSettings): Promise<PageSettings> {
    return setupRequest(
      '/api/v1/settings',
      pageSettings,
      { method: 'PUT', ...envelope(settings) },
      { idempotency_conflict: 'Velloran Dictate is still switching models. Try that again in a moment.' },
    );
  },
  async modelAction(model: string, action: 'download' | 'cancel' | 'verify' | 'delete'): Promise<SetupReport> {
    if (!modelIdPattern.test(model)) throw new Error('Unknown model.');
    return readSetup(`/api/v1/setup/models/${encodeURIComponent(model)}/${action}`, { method: 'POST' });
  },
  runtimeAction: (action: 'stop' | 'retry') => readSetup(`/api/v1/setup/runtime/${action}`, { method: 'POST' }),
  checkCloud: (provider: string) =>
    readSetup(
      `/api/v1/setup/cloud/${encodeURIComponent(provider)}/test`,
      { method: 'POST' },
      {
        provider_unavailable: 'No key is stored for this provider yet, so there is nothing to check.',
      },
    ),
};

// ---- Vocabulary ----

// Entries are enabled unless they say otherwise; a hint may still be plain text.
const enabled = <E extends { enabled?: boolean }>(entry: E) => ({ enabled: true, ...entry });
const hint = shape({ text: string, enabled: optional(boolean) });
const vocabularyDocument = (value: unknown): VocabularyDocument => {
  const data = shape({
    hints: list((h) => (typeof h === 'string' ? { text: h, enabled: true } : hint(h))),
    corrections: list(shape({ from: string, to: string, enabled: optional(boolean) })),
    snippets: list(shape({ phrase: string, text: string, enabled: optional(boolean) })),
  })(value);
  return { ...data, hints: data.hints.map(enabled), corrections: data.corrections.map(enabled), snippets: data.snippets.map(enabled) };
};

export class VocabularyConflict extends Error {
  constructor() {
    super('The saved dictionary changed while you were editing.');
    this.name = 'VocabularyConflict';
  }
}

async function vocabularyRequest(init: RequestInit & { version?: string } = {}): Promise<{ document: VocabularyDocument; version?: string }> {
  const { version, ...request } = init;
  const headers: Record<string, string> = {};
  if (request.body !== undefined) headers['Content-Type'] = 'application/json';
  if (version !== undefined) headers['If-Match'] = version;
  const reply = await serviceFetch('/api/v1/vocabulary', Object.keys(headers).length ? { ...request, headers } : request);
  if (reply.status === 412) throw new VocabularyConflict();
  if (!reply.ok)
    throw new Error(
      reply.status === 422
        ? 'Check for blank entries or oversized settings.'
        : reply.status === 413
          ? 'Settings exceed the 256 KiB request limit.'
          : 'Could not access saved vocabulary. Your edits are still here; try again.',
    );
  const body = await readBody(reply);
  let document: VocabularyDocument;
  try {
    if (body?.api_version !== '1') throw new Error('not an envelope');
    document = vocabularyDocument(body.data);
  } catch {
    throw new Error('The server returned invalid vocabulary settings.');
  }
  return { document, version: reply.headers.get('ETag') ?? undefined };
}

export const VocabularyApi = {
  loadVersioned: () => vocabularyRequest(),
  load: async () => (await vocabularyRequest()).document,
  saveIf: (document: VocabularyDocument, version?: string) =>
    vocabularyRequest({ method: 'PUT', body: JSON.stringify({ api_version: '1', data: document }), version }),
  save: async (document: VocabularyDocument) => (await VocabularyApi.saveIf(document)).document,
};

// ---- Health and providers ----

export interface ProviderDescription {
  id: string;
  name: string;
  models: string[];
  configured: boolean;
  available: boolean;
}

const providerList = list(shape({ id: string, name: string, models: list(string), configured: boolean, available: boolean }));

export async function checkService(signal: AbortSignal): Promise<ProviderDescription[]> {
  const [health, providers] = await Promise.all([
    serviceFetch('/api/v1/health', { signal }),
    serviceFetch('/api/v1/providers', { signal }),
    readModelCapabilities(signal),
  ]);
  if (!health.ok || !providers.ok) throw new Error('offline');
  const h = await readBody(health);
  const p = await readBody(providers);
  if (h?.status !== 'ok' || !Array.isArray(p?.providers)) throw new Error('offline');
  return providerList(p.providers);
}

// ---- Languages and model capabilities ----

const capabilityRow = shape({
  selection: shape({ provider: string, model: string }),
  input_languages: list(string),
  translation_targets: list(string),
  execution_location: string,
  language_control: string,
});

export type CapabilityRow = ReturnType<typeof capabilityRow>;

// The service's model capabilities (its cloud models, then one row per catalog model on this
// machine), read once with the first service check.
let capabilities: CapabilityRow[] = [];
let capabilitiesRead: Promise<void> | null = null;

export function readModelCapabilities(signal?: AbortSignal): Promise<void> {
  capabilitiesRead ??= readEnvelope('/api/v1/language-presets', shape({ models: list(capabilityRow) }), { signal }).then(
    (catalog) => {
      capabilities = catalog.models;
    },
    (error: unknown) => {
      capabilitiesRead = null;
      throw error;
    },
  );
  return capabilitiesRead;
}

export function findModelCapability(selection: Selection): CapabilityRow | undefined {
  return capabilities.find((row) => row.selection.provider === selection.provider && row.selection.model === selection.model);
}

export function capabilityIssue(transcription: TranscriptionSettings): string | null {
  const row = findModelCapability(transcription.selection);
  if (!row) return 'The selected model has no registered language capabilities.';
  if (!row.input_languages.includes(transcription.input_language))
    return 'The selected model does not support this input language. ivrit-turbo supports Hebrew only.';
  const output = transcription.output_language;
  if (output.mode === 'translate' && !row.translation_targets.includes(output.language ?? ''))
    return 'Translation is explicitly selected but is not supported by this adapter. Select preserved spoken language.';
  return null;
}

// ---- Transcriptions and jobs ----

export type { Job, JobStatus, TranscriptionRequest } from '../replies';

export const JobsApi = {
  submit(request: TranscriptionRequest): Promise<Job> {
    return readEnvelope('/api/v1/transcriptions', job, { method: 'POST', ...envelope(request) });
  },
  get(jobId: string): Promise<Job> {
    return readEnvelope(`/api/v1/jobs/${idSegment(jobId, 'job ID')}`, job);
  },
  cancelRetries(jobId: string): Promise<Job> {
    return readEnvelope(`/api/v1/jobs/${idSegment(jobId, 'job ID')}/cancel-retries`, job, { method: 'POST' });
  },
  liveProcessing(jobId: string): Promise<LiveProcessing> {
    return readEnvelope(`/api/v1/jobs/${idSegment(jobId, 'job ID')}/live-processing`, liveProcessing);
  },
  // The caller reads `text` only when it is a string.
  processed(jobId: string): Promise<Fields> {
    return readEnvelope(`/api/v1/jobs/${idSegment(jobId, 'job ID')}/processed`, fields);
  },
};

export interface LiveProcessing {
  bound: boolean;
  // The service writes an attempt whole; its outcome is the tagged `state` inside it.
  attempt: { state: AttemptState } | null;
}

// An attempt of another form reads as none yet, as it always has here.
const liveAttempt = shape({ state: attemptState });
const liveProcessing: Decoder<LiveProcessing> = shape({ bound: boolean, attempt: (v) => readOrNothing(liveAttempt, v) ?? null });
