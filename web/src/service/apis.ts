// The rest of the page's service client: writing modes and custom text models, microphones, the
// shared constant tables, and the resumable upload of a saved recording.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { callCommand } from '../bridge';
import { boolean, fields, isIdentifier, list, number, optional, shape, string, type Fields } from '../decode';
import { customModel, hostEntry, modePreview, modeSettings, processingAttempt } from '../replies';
import { envelope, idSegment, readEnvelope, ServiceError, serviceFetch, type PageSettings } from './client';

export const ModesApi = {
  defaults: () => readEnvelope('/api/v1/modes/defaults', modeSettings),
  preview: (profile: unknown, text: string, context: unknown, jobId: string | null) =>
    readEnvelope('/api/v1/modes/preview', modePreview, { method: 'POST', ...envelope({ profile, text, context, job_id: jobId }) }),
  settings: () => readEnvelope('/api/v1/modes', modeSettings),
  save: (settings: object) => callCommand('modes_save', { settings }),
  attempts: (jobId: string) => readEnvelope(`/api/v1/jobs/${idSegment(jobId, 'job ID')}/processing`, list(processingAttempt)),
  process: (jobId: string, request: unknown) =>
    readEnvelope(`/api/v1/jobs/${idSegment(jobId, 'job ID')}/processing`, processingAttempt, { method: 'POST', ...envelope(request) }),
};

export const CustomModelsApi = {
  list: () => readEnvelope('/api/v1/modes/custom-models', list(customModel)),
  save: (models: unknown) => readEnvelope('/api/v1/modes/custom-models', list(customModel), { method: 'PUT', ...envelope(models) }),
  hosts: (model: string) => readEnvelope('/api/v1/modes/custom-models/hosts', list(hostEntry), { method: 'POST', ...envelope({ model }) }),
};

export type { Microphones } from '../replies';

export const MicrophonesApi = {
  list: () => callCommand('list_microphones'),
  select: (deviceId: string | null) => callCommand('select_microphone', { deviceId }),
  preferBuiltIn: (enabled: boolean) => callCommand('microphone_prefer_built_in', { enabled }),
};

// ---- Constant tables ----

export const LanguagePresets = [
  {
    id: 'en',
    label: 'English',
    input_language: 'en',
    output_language: { mode: 'preserve' },
    task: 'transcribe',
    language_hints: ['en'],
    description: 'Transcribe accented English in English. Keep names and spelling as spoken.',
  },
  {
    id: 'he',
    label: 'עברית · Hebrew',
    input_language: 'he',
    output_language: { mode: 'preserve' },
    task: 'transcribe',
    language_hints: ['he'],
    description: 'Transcribe Hebrew in Hebrew. English within speech needs the mixed preset.',
  },
  {
    id: 'mixed',
    label: 'עברית + English',
    input_language: 'mixed',
    output_language: { mode: 'preserve' },
    task: 'transcribe',
    language_hints: ['he', 'en'],
    description: 'Preserve each spoken language, including switches inside a sentence. Do not translate.',
  },
] as const;

export function applyLanguagePreset(settings: PageSettings, presetId: string): PageSettings {
  const preset = LanguagePresets.find((p) => p.id === presetId);
  if (!preset) return structuredClone(settings);
  const next = structuredClone(settings);
  next.transcription.input_language = preset.input_language;
  next.transcription.output_language = { ...preset.output_language };
  return next;
}

export const ModeFormattingDefaults = {
  rewrite: 'polished',
  layout: 'automatic',
  lists: true,
  remove_fillers: true,
  self_corrections: true,
  spoken_punctuation: true,
} as const;
export const defaultFallbackAfterMs = 1000;
export const defaultPolishTimeoutMs = 3000;
export const fallbackWaitBounds = { min: 250, max: 15_000 } as const;
export const emptyCapturedContext = () => ({ application: '', selected_text: '', clipboard: '' });

export function polishWaitBudget(profile: { polish_timeout_ms?: number; fallback_model?: unknown; fallback_after_ms?: number }): number {
  const polish = profile.polish_timeout_ms ?? defaultPolishTimeoutMs;
  const fallback = profile.fallback_model ? (profile.fallback_after_ms ?? defaultFallbackAfterMs) + 2000 : 0;
  return Math.max(polish, fallback);
}

export const reasoningLabels: Record<string, string> = {
  provider_default: 'Provider default',
  off: 'Off',
  minimal: 'Minimal',
  low: 'Low',
  medium: 'Medium',
  high: 'High',
};

export function reasoningPhrase(level: string): string {
  if (level === 'provider_default') return 'no reasoning setting';
  if (level === 'off') return 'reasoning off';
  return `${level} reasoning`;
}

// ---- Upload of a saved recording ----

export interface RecordingMetadata {
  id: string;
  created_at_ms: number;
  duration_ms: number;
  byte_length: number;
  mime_type: string;
  input_language: string;
  capture_state: string;
}

interface Checkpoint {
  session_id: string;
  saved: boolean;
  expires_at_ms: number;
  sha256: string;
  offset: number;
}

// What the upload reads of a recording the service already holds.
const heldRecording = shape({
  metadata: shape({ byte_length: number, mime_type: string, created_at_ms: number }),
  audio: optional(shape({ state: string })),
});

export const uploadPieceBytes = 1_048_576;
const digestSliceBytes = 65_536;

export async function sha256OfBlob(blob: Blob): Promise<string> {
  // The platform digest has no streaming form; an incremental one reads the blob in slices so the
  // audio is never copied into one more buffer.
  const hash = sha256.create();
  for (let at = 0; at < blob.size; at += digestSliceBytes) hash.update(new Uint8Array(await blob.slice(at, at + digestSliceBytes).arrayBuffer()));
  return bytesToHex(hash.digest());
}

const uploadMetadata = (m: RecordingMetadata) => ({
  id: m.id,
  created_at_ms: m.created_at_ms,
  duration_ms: m.duration_ms,
  byte_length: m.byte_length,
  mime_type: m.mime_type,
  input_language: m.input_language,
  capture_state: m.capture_state,
});

function validCheckpoint(c: Fields, digest: string, size: number): c is Fields & Checkpoint {
  return (
    isIdentifier(c.session_id) &&
    typeof c.saved === 'boolean' &&
    Number.isSafeInteger(c.expires_at_ms) &&
    typeof c.offset === 'number' &&
    Number.isSafeInteger(c.offset) &&
    c.sha256 === digest &&
    c.offset >= 0 &&
    c.offset <= size &&
    (!c.saved || c.offset === size)
  );
}

export async function uploadRecording(metadata: RecordingMetadata, getAudio: () => Promise<Blob>, progress: (line: string) => void = () => {}): Promise<void> {
  const id = idSegment(metadata.id, 'recording ID');
  const base = `/api/v1/recordings/${id}`;
  let savedOnServer = false;
  try {
    const held = await readEnvelope(base, heldRecording);
    const m = held.metadata;
    if (
      m.byte_length !== metadata.byte_length ||
      m.mime_type !== metadata.mime_type ||
      m.created_at_ms !== metadata.created_at_ms ||
      held.audio?.state === 'deleted'
    )
      throw new Error('Saved server audio does not match this session. Keep your browser copy.');
    savedOnServer = held.audio?.state === 'saved';
  } catch (error) {
    if (!(error instanceof ServiceError && error.status === 404)) throw error;
  }
  const audio = await getAudio();
  if (audio.size !== metadata.byte_length) throw new Error('Browser audio length changed. Restore saved recordings before retrying.');
  progress('Checking saved audio…');
  const digest = await sha256OfBlob(audio);
  const open = async (): Promise<Checkpoint> => {
    const c = await readEnvelope(`${base}/upload`, fields, { method: 'POST', ...envelope({ metadata: uploadMetadata(metadata), sha256: digest }) });
    if (!validCheckpoint(c, digest, audio.size)) throw new Error('Server upload checkpoint is invalid. Keep the saved audio.');
    return c;
  };
  let checkpoint: Checkpoint;
  try {
    checkpoint = await open();
  } catch (error) {
    if (error instanceof ServiceError && (error.status === 404 || error.status === 405)) return uploadWhole(base, metadata, audio, savedOnServer, progress);
    throw error;
  }
  const resuming = !checkpoint.saved && checkpoint.offset > 0;
  const grouped = (n: number) => n.toLocaleString();
  while (!checkpoint.saved && checkpoint.offset < audio.size) {
    const start = checkpoint.offset;
    const piece = audio.slice(start, start + uploadPieceBytes);
    progress(`${resuming ? 'Resuming' : 'Uploading'} saved audio · ${grouped(start)} / ${grouped(audio.size)} bytes confirmed`);
    try {
      const next = await readEnvelope(`${base}/upload`, fields, {
        method: 'PATCH',
        headers: { 'Content-Type': 'application/octet-stream', 'Upload-Session': checkpoint.session_id, 'Upload-Offset': String(start) },
        body: piece,
      });
      if (!validCheckpoint(next, digest, audio.size) || next.offset !== start + piece.size)
        throw new Error('Server did not confirm the uploaded chunk. Retry saved audio.');
      checkpoint = next;
    } catch (failure) {
      // The piece may have arrived although the answer did not: ask where the service stands.
      const fresh = await open();
      if (!fresh.saved && fresh.offset === start && fresh.session_id === checkpoint.session_id) throw failure;
      checkpoint = fresh;
    }
  }
  if (!checkpoint.saved) {
    progress('Verifying uploaded audio…');
    try {
      const finished = await readEnvelope(`${base}/upload/finish`, shape({ saved: boolean }), {
        method: 'POST',
        headers: { 'Upload-Session': checkpoint.session_id },
      });
      checkpoint = { ...checkpoint, saved: finished.saved };
    } catch (failure) {
      const fresh = await open();
      if (!fresh.saved) throw failure;
      checkpoint = fresh;
    }
  }
  if (!checkpoint.saved) throw new Error('Server has not durably acknowledged this audio. Retry the saved recording.');
  progress('Audio saved on server. Submitting transcription…');
}

async function uploadWhole(base: string, metadata: RecordingMetadata, audio: Blob, savedOnServer: boolean, progress: (line: string) => void): Promise<void> {
  if (savedOnServer) return;
  progress('Retrying full upload from saved audio · this server does not support byte resume');
  const form = new FormData();
  form.append('metadata', JSON.stringify({ api_version: '1', data: uploadMetadata(metadata) }));
  form.append('audio', audio, 'recording');
  const reply = await serviceFetch('/api/v1/recordings', { method: 'POST', body: form });
  if (reply.ok) return;
  const failure = new ServiceError(`Request failed (${reply.status}). Saved audio is still available.`, reply.status);
  try {
    const held = await readEnvelope(base, heldRecording);
    if (held.audio?.state === 'saved') return;
  } catch {
    // The upload's own failure is the one to show.
  }
  throw failure;
}
