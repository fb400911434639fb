// The saved transcripts a trial or a comparison can run a mode over: the succeeded ones, newest
// first.
import { callCommand } from '../bridge';
import type { SavedAttempt } from '../replies';

export interface Sample {
  job: string;
  at: number;
  text: string;
}

export function completedSamples(records: SavedAttempt[] | null): Sample[] {
  const out: Sample[] = [];
  for (const r of records ?? []) {
    const status = r.job?.status;
    if (r.job && status?.state === 'succeeded') out.push({ job: r.job.id, at: r.job.created_at_ms, text: status.result.transcript.raw_text });
  }
  return out.sort((a, b) => b.at - a.at);
}

export const readSamples = () => callCommand('saved_attempts').then(completedSamples);

export const sampleLabel = (s: Sample, chars: number) => `${new Date(s.at).toLocaleString()} · ${s.text.slice(0, chars)}`;
