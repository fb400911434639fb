// The batch reprocessing panel's logic: the service's batch routes, the sources a plan sends and
// the texts a listed batch shows.
import { envelope, idSegment, readEnvelope, type TranscriptionSettings } from '../service/client';
import { boolean, list, nullable, number, oneOf, shape, string, type Decoder } from '../decode';
import { modeProfile, type Job, type ModeProfile, type SavedAttempt } from '../replies';
import { latestSuccessfulJob } from './history';

export const maxBatchSources = 32;
export const batchPollMs = 1000;

export interface BatchSource {
  recording_id: string;
  job_id: string | null;
  version_id: string | null;
}

export interface BatchVersion {
  id: string;
  source: BatchSource;
  raw_text: string;
  text: string;
  reused_from: string | null;
}

export interface BatchItem {
  source: BatchSource;
  state: string;
  unavailable: string | null;
  error: string | null;
  reuse_available: boolean;
  previous_text: string | null;
  version: BatchVersion | null;
}

export interface Batch {
  id: string;
  state: string;
  provider_model: string;
  paid_work: boolean;
  likely_paid_items: number;
  request: {
    operation: 'transcribe' | 'cleanup';
    options: { input_language: string; output_language: { mode: string } };
    profile: (ModeProfile & { fallback_model?: { provider: string; model: string } | null }) | null;
  };
  items: BatchItem[];
}

export type Operation = Batch['request']['operation'];

const batchSource: Decoder<BatchSource> = shape({ recording_id: string, job_id: nullable(string), version_id: nullable(string) });

const batch: Decoder<Batch> = shape({
  id: string,
  state: string,
  provider_model: string,
  paid_work: boolean,
  likely_paid_items: number,
  request: shape({
    operation: oneOf('transcribe', 'cleanup'),
    options: shape({ input_language: string, output_language: shape({ mode: string }) }),
    profile: nullable(modeProfile),
  }),
  items: list(
    shape({
      source: batchSource,
      state: string,
      unavailable: nullable(string),
      error: nullable(string),
      reuse_available: boolean,
      previous_text: nullable(string),
      version: nullable(shape({ id: string, source: batchSource, raw_text: string, text: string, reused_from: nullable(string) })),
    }),
  ),
});

export const BatchesApi = {
  list: () => readEnvelope('/api/v1/batches', list(batch)),
  plan: (request: unknown) => readEnvelope('/api/v1/batches', batch, { method: 'POST', ...envelope(request) }),
  start: (id: string, acknowledgePaid: boolean) =>
    readEnvelope(`/api/v1/batches/${idSegment(id, 'batch ID')}/start`, batch, {
      method: 'POST',
      ...envelope({ acknowledge_paid: acknowledgePaid }),
    }),
  cancel: (id: string) => readEnvelope(`/api/v1/batches/${idSegment(id, 'batch ID')}/cancel`, batch, { method: 'POST' }),
  remove: (id: string) => readEnvelope(`/api/v1/batches/${idSegment(id, 'batch ID')}`, shape({ deleted: boolean }), { method: 'DELETE' }),
};

// The modes a cleanup batch may use, and the one chosen: the picked one, else the active one, else the first.
export const cleanupProfiles = (profiles: ModeProfile[]) => profiles.filter((p) => p.kind !== 'command');
export function chosenProfile(profiles: ModeProfile[], picked: string | null, active: string | undefined): ModeProfile | undefined {
  const usable = cleanupProfiles(profiles);
  return usable.find((p) => p.id === picked) ?? usable.find((p) => p.id === active) ?? usable[0];
}

// "job:<id>", "version:<id>" or "job:" (no raw version); untouched, the newest successful job.
export const defaultRawChoice = (record: SavedAttempt | undefined) => `job:${latestSuccessfulJob(record)?.id ?? ''}`;

export function sourceFor(recordingId: string, operation: Operation, record: SavedAttempt | undefined, choice: string | undefined): BatchSource {
  const newest = latestSuccessfulJob(record)?.id ?? null;
  if (operation === 'cleanup' && choice?.startsWith('version:'))
    return { recording_id: recordingId, job_id: null, version_id: choice.slice('version:'.length) };
  const picked = operation === 'cleanup' && choice !== undefined ? choice.slice('job:'.length) || null : newest;
  return { recording_id: recordingId, job_id: picked, version_id: null };
}

export function planRequest(id: string, sources: BatchSource[], operation: Operation, options: TranscriptionSettings, profile: ModeProfile | undefined) {
  return { id, sources, operation, options, profile: operation === 'cleanup' ? (profile ?? null) : null };
}

const modelOf = (job: Job) => {
  const selection = job.request.options.selection as { model?: unknown } | undefined;
  return typeof selection?.model === 'string' ? selection.model : '';
};

// The raw versions a cleanup of this recording may start from.
export function rawVersionOptions(recordingId: string, record: SavedAttempt | undefined, batches: Batch[]): { value: string; label: string }[] {
  const jobs: Job[] = [];
  for (const job of [...(record?.job ? [record.job] : []), ...(record?.history ?? [])])
    if (job.status.state === 'succeeded' && !jobs.some((j) => j.id === job.id)) jobs.push(job);
  // Told apart by when they were made and by what, never by their ids.
  const options = jobs.map((job) => ({ value: `job:${job.id}`, label: `Transcript of ${new Date(job.created_at_ms).toLocaleString()} · ${modelOf(job)}` }));
  let earlier = 0;
  for (const batch of batches)
    for (const item of batch.items)
      if (item.state === 'succeeded' && item.version && item.source.recording_id === recordingId)
        options.push({ value: `version:${item.version.id}`, label: `Raw text of an earlier batch (${(earlier += 1)})` });
  if (!latestSuccessfulJob(record)) options.push({ value: 'job:', label: 'No successful original raw version' });
  return options;
}

export function summaryLines(batch: Batch): string[] {
  const count = batch.items.length;
  const done = batch.items.filter((i) => i.state === 'succeeded').length;
  const lines = [`${batch.provider_model} · ${count} selected · ${done} completed`];
  const fallback = batch.request.profile?.fallback_model;
  if (fallback) lines.push(`Fallback: ${fallback.provider} / ${fallback.model}`);
  const { input_language, output_language } = batch.request.options;
  lines.push(`Language: ${input_language} · ${output_language.mode === 'translate' ? 'Explicit translation' : 'Preserve output languages'}`);
  if (batch.paid_work)
    lines.push(
      `${batch.likely_paid_items} likely paid items; up to ${count} selected items may call cloud models. Fallbacks can add requests; provider rates apply. Interrupted requests may already have been billed.`,
    );
  if (batch.items.some((i) => i.reuse_available)) lines.push('Matching successful stages can be reused. Changed or unverifiable stages run again.');
  return lines;
}

export const batchHeading = (batch: Batch) =>
  `${batch.request.operation === 'transcribe' ? 'Saved-audio transcription' : 'Saved-text cleanup'} · ${batch.state}`;
export const canStart = (batch: Batch) => batch.state === 'planned' || batch.state === 'paused';
export const canCancel = (batch: Batch) => canStart(batch) || batch.state === 'running';
export const canDelete = (batch: Batch) => batch.state !== 'running';
export const sourceLabel = (v: BatchVersion) =>
  v.source.version_id ? 'the raw text of an earlier batch' : v.source.job_id ? 'a saved transcript' : 'the saved audio';
