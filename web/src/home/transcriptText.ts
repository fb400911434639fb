// The texts of one saved dictation as the reader column offers them, and what it reads of a job
// to say how the text was made.
import { optional, readOrNothing, shape, string, textAt } from '../decode';
import type { Job } from '../service/client';
import type { ModeProfile, ModeSettings } from './dock';
import { rawTextOf } from './history';
import type { LiveProcessingResult } from './liveResults';

export type VersionId = 'result' | 'raw' | 'corrected' | 'cleaned';
export interface Version {
  id: VersionId;
  label: string;
  text: string;
}

const cleanupShape = shape({ state: optional(string), cleaned_text: optional(string), error: optional(shape({ message: optional(string) })) });
export type Cleanup = ReturnType<typeof cleanupShape>;

export const cleanupOf = (job: Job | undefined): Cleanup | undefined =>
  job?.status.state === 'succeeded' ? readOrNothing(cleanupShape, job.status.result.cleanup) : undefined;

export function transcriptVersions(job: Job | undefined, mode: LiveProcessingResult | null, corrected: string): Version[] {
  const raw = rawTextOf(job);
  const attempt = mode?.attempt;
  const modeText = attempt?.state.state === 'succeeded' ? attempt.state.text : null;
  const kind = attempt?.profile?.kind;
  const out: Version[] = [];
  if (modeText !== null && (modeText !== raw || (kind !== undefined && kind !== 'regular'))) {
    const label = attempt?.diagnostics?.original_used ? 'Original' : kind === 'super' ? 'Polished' : kind === 'command' ? 'Command result' : 'Corrected';
    out.push({ id: 'result', label, text: modeText });
  }
  out.push({ id: 'raw', label: 'As spoken', text: raw });
  if (corrected && corrected !== raw && corrected !== modeText && kind !== 'regular') out.push({ id: 'corrected', label: 'Corrected', text: corrected });
  const cleanup = cleanupOf(job);
  if (cleanup?.state === 'succeeded' && cleanup.cleaned_text) out.push({ id: 'cleaned', label: 'Cleaned', text: cleanup.cleaned_text });
  return out;
}

export function pickPolishProfile(modes: ModeSettings, requested: string | null, current: ModeProfile | undefined): ModeProfile | undefined {
  const supers = modes.profiles.filter((p) => p.kind === 'super');
  return (
    (requested ? modes.profiles.find((p) => p.id === requested) : undefined) ??
    (current?.kind === 'super' ? modes.profiles.find((p) => p.id === current.id) : undefined) ??
    supers.find((p) => p.id === modes.active) ??
    supers[0]
  );
}

export const seconds = (ms: number) => (ms / 1000 < 10 ? (ms / 1000).toFixed(2) : (ms / 1000).toFixed(1));

// The spoken language the job heard, the model that heard it and where it ran.
export const heardLanguage = (job: Job | undefined) => (job?.status.state === 'succeeded' ? textAt(job.status.result.transcript, 'input_language') : undefined);
export const heardBy = (job: Job | undefined) => {
  const transcript = job?.status.state === 'succeeded' ? job.status.result.transcript : undefined;
  return { model: textAt(transcript, 'selection', 'model') ?? '', cloud: textAt(transcript, 'execution_location') === 'cloud' };
};
// What a job was asked for: its model.
export const requestedModel = (job: Job) => textAt(job.request.options, 'selection', 'model') ?? '';
