// "All measurements" of the statistics view: the Super mode facts, the daily model use, the table
// of dictations and the timing dialog of one dictation.
import { useMemo } from 'react';
import type { Job, SavedAttempt } from '../replies';
import { Dialog } from '../ui/blocks';
import { grouped, ModelUseChart, monthDay, speechModelName, textModelName, type SeriesModel } from './charts';
import { formatDuration } from './amounts';
import { attemptJobs, jobDuration, latestSuccessfulJob, measured, quantile, recordingWords, type StatRecording } from './figures';
import { type DayModelUse, type ProcessingAttempt } from './modelStats';
import type { Measurements } from './processing';

export const tableRows = 15;

const recorded = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
const dateTime = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

// The page index held within the pages there are.
export const clampPage = (page: number, count: number) => Math.max(0, Math.min(page, Math.ceil(count / tableRows) - 1));

export function dictationStatus(attempt: SavedAttempt | undefined): string {
  if (latestSuccessfulJob(attempt)) return 'Transcribed';
  if (attempt?.job?.status.state === 'failed') return 'Failed';
  if (attemptJobs(attempt).length > 0) return 'In progress';
  return 'Saved audio';
}

const sum = (values: unknown[]) => {
  const kept = values.filter(measured);
  return kept.length ? kept.reduce((a, b) => a + b, 0) : null;
};

interface Props {
  view: { inPeriod: StatRecording[]; chartDays: number };
  saved: ReadonlyMap<string, SavedAttempt>;
  supers: ProcessingAttempt[];
  edits: ProcessingAttempt[];
  models: SeriesModel[];
  use: DayModelUse[];
  measurements: Measurements;
  page: number;
  onPage: (page: number) => void;
  selected: string | null;
  onSelect: (id: string | null) => void;
  onOpenSession?: (id: string) => void;
}

function SuperFacts({ supers, edits }: { supers: ProcessingAttempt[]; edits: ProcessingAttempt[] }) {
  const facts = useMemo(() => {
    const withDiagnostics = edits.filter((a) => a.diagnostics);
    const reused = withDiagnostics.filter((a) => a.diagnostics?.reused_draft === true).length;
    const input = sum(edits.map((a) => a.diagnostics?.input_tokens));
    const output = sum(edits.map((a) => a.diagnostics?.output_tokens));
    const usage = edits.filter((a) => measured(a.diagnostics?.input_tokens) || measured(a.diagnostics?.output_tokens)).length;
    const raw = supers.filter((a) => a.diagnostics?.original_used === true && a.diagnostics.delivery);
    return {
      original: supers.filter((a) => a.diagnostics?.original_used === true).length,
      failed: supers.filter((a) => a.state.state === 'failed').length,
      pending: supers.filter((a) => a.state.state === 'pending').length,
      reused: withDiagnostics.length ? `${grouped(reused)} / ${grouped(withDiagnostics.length)}` : '—',
      tokens: input === null && output === null ? '—' : `${input === null ? '—' : grouped(input)} / ${output === null ? '—' : grouped(output)}`,
      usage,
      raw,
      pasted: raw.filter((a) => a.diagnostics?.delivery?.pasted).length,
      copied: raw.filter((a) => a.diagnostics?.delivery?.copied && !a.diagnostics.delivery.pasted).length,
      stopToDelivery: quantile(
        raw.map((a) => a.diagnostics?.delivery?.stop_to_delivery_ms),
        0.5,
      ),
    };
  }, [supers, edits]);
  return (
    <section className="stat-block" aria-label="Super mode">
      <h3>Super mode</h3>
      <dl className="stat-dl">
        <dt>Successful edits</dt>
        <dd>{grouped(edits.length)}</dd>
        <dt>Original used</dt>
        <dd>{grouped(facts.original)}</dd>
        <dt>Failed / in progress</dt>
        <dd>
          {grouped(facts.failed)} / {grouped(facts.pending)}
        </dd>
        <dt>Early drafts reused</dt>
        <dd>{facts.reused}</dd>
        <dt>Input / output tokens</dt>
        <dd>{facts.tokens}</dd>
      </dl>
      <p className="stat-note">
        Token counts cover {grouped(facts.usage)} successful edits with reported usage. Missing measurements are left out, never counted as zero.
      </p>
      {facts.raw.length > 0 && (
        <p className="stat-note">
          Original delivered: {grouped(facts.pasted)} inserted · {grouped(facts.copied)} copied. Typical stop to delivery:{' '}
          {formatDuration(facts.stopToDelivery)}.
        </p>
      )}
    </section>
  );
}

function TimingDialog({
  recording,
  attempt,
  measurements,
  onClose,
  onOpen,
}: {
  recording: StatRecording;
  attempt: SavedAttempt | undefined;
  measurements: Measurements;
  onClose: () => void;
  onOpen?: () => void;
}) {
  const jobs = attemptJobs(attempt);
  const prep = (job: Job) =>
    job.audio_preparation as
      { input_ms?: number; output_ms?: number; removed_ms?: number; input_bytes?: number; output_bytes?: number; preparation_ms?: number } | undefined;
  const mb = (bytes: number | undefined) => (measured(bytes) ? (bytes / 1e6).toFixed(2) : '—');
  return (
    <Dialog title="Session timings" onClose={onClose} className="timing-dialog">
      <p className="muted">
        {dateTime.format(recording.createdAt)} · {formatDuration(recording.duration)} of audio
      </p>
      {jobs.length === 0 && <p>This recording has no saved transcription attempts.</p>}
      {jobs.map((job) => {
        const selection = (job.request.options as { selection?: { model?: string } }).selection;
        const p = prep(job);
        return (
          <section key={job.id} className="timing-job">
            <h3>{selection?.model ? speechModelName(selection.model) : '—'}</h3>
            <p className="muted">
              {job.status.state} · {dateTime.format(new Date(job.created_at_ms))}
            </p>
            <dl className="stat-dl">
              <dt>Transcription job</dt>
              <dd>{formatDuration(jobDuration(job))}</dd>
              {p && (
                <>
                  <dt>Audio sent to the model</dt>
                  <dd>
                    {formatDuration(p.input_ms)} → {formatDuration(p.output_ms)}
                  </dd>
                  <dt>Silence shortened</dt>
                  <dd>{formatDuration(p.removed_ms)}</dd>
                  <dt>Audio size</dt>
                  <dd>
                    {mb(p.input_bytes)} → {mb(p.output_bytes)} MB
                  </dd>
                  <dt>Audio preparation</dt>
                  <dd>{formatDuration(p.preparation_ms)}</dd>
                </>
              )}
            </dl>
            {measurements.failed.has(job.id) && <p className="notice warn">Processing measurements unavailable. Close and retry loading them.</p>}
            {(measurements.attempts.get(job.id) ?? []).map((a) => {
              const d = a.diagnostics;
              const recordedText = (v: number | undefined) => (measured(v) ? formatDuration(v) : 'Not recorded');
              return (
                <div key={a.id} className="timing-attempt">
                  <strong>
                    {a.profile.name} · {a.state.state}
                    {a.profile.text_model && ` · ${textModelName(a.profile.text_model.model)}`}
                  </strong>
                  <dl className="stat-dl">
                    <dt>Processing</dt>
                    <dd>{recordedText(d?.processing_ms)}</dd>
                    <dt>First response / complete response</dt>
                    <dd>
                      {formatDuration(d?.first_response_ms)} / {formatDuration(d?.response_complete_ms)}
                    </dd>
                    <dt>Early draft reused</dt>
                    <dd>{!d ? 'Not recorded' : d.reused_draft ? 'Yes' : 'No'}</dd>
                    <dt>Input / output tokens</dt>
                    <dd>
                      {measured(d?.input_tokens) ? grouped(d.input_tokens) : '—'} / {measured(d?.output_tokens) ? grouped(d.output_tokens) : '—'}
                    </dd>
                  </dl>
                </div>
              );
            })}
          </section>
        );
      })}
      <p className="stat-note">Processing stages may overlap. A dash means no completed measurement was recorded.</p>
      <div className="dialog-actions">
        <button
          type="button"
          className="button primary"
          onClick={() => {
            onClose();
            onOpen?.();
          }}
        >
          Open in history
        </button>
      </div>
    </Dialog>
  );
}

export function AllMeasurements(p: Props) {
  const list = p.view.inPeriod;
  const page = clampPage(p.page, list.length);
  const pages = Math.max(1, Math.ceil(list.length / tableRows));
  const rows = list.slice(page * tableRows, page * tableRows + tableRows);
  const chosen = p.selected ? list.find((r) => r.id === p.selected) : undefined;
  const usedDays = p.use.filter((d) => d.total > 0);
  return (
    <details className="stat-details all-measurements">
      <summary>
        All measurements <span className="muted"> · sessions, tokens and daily model use</span>
      </summary>
      <SuperFacts supers={p.supers} edits={p.edits} />
      {p.models.length > 0 && (
        <section className="stat-block" aria-label="Text model use per day">
          <h3>Text model use per day</h3>
          <ModelUseChart days={p.use} models={p.models} />
          <details className="stat-details">
            <summary>Daily model use</summary>
            {usedDays.length ? (
              <ul>
                {usedDays.map((d) => (
                  <li key={d.day.getTime()}>
                    <span>{monthDay.format(d.day)}</span>
                    <span>
                      {p.models
                        .filter((m) => d.counts.get(m.key))
                        .map((m) => `${m.name} ${d.counts.get(m.key)}`)
                        .join(' · ')}
                    </span>
                  </li>
                ))}
              </ul>
            ) : (
              <p className="muted">No polishing attempts in the chart’s days.</p>
            )}
          </details>
        </section>
      )}
      <section className="stat-block" aria-label="Dictation by dictation">
        <h3>
          Dictation by dictation <span className="muted">{grouped(list.length)} dictations</span>
        </h3>
        {list.length === 0 ? (
          <p className="muted">No dictations to show.</p>
        ) : (
          <table className="stat-table">
            <thead>
              <tr>
                <th scope="col">Recorded</th>
                <th scope="col">Words</th>
                <th scope="col">Audio</th>
                <th scope="col">Latest successful job</th>
                <th scope="col">Status</th>
                <th scope="col">
                  <span className="sr-only">Details</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => {
                const attempt = p.saved.get(r.id);
                const success = latestSuccessfulJob(attempt);
                return (
                  <tr key={r.id}>
                    <td>{recorded.format(r.createdAt)}</td>
                    <td>{success ? grouped(recordingWords(attempt)) : '—'}</td>
                    <td>{formatDuration(r.duration)}</td>
                    <td>{success ? formatDuration(jobDuration(success)) : '—'}</td>
                    <td>{dictationStatus(attempt)}</td>
                    <td>
                      <button type="button" className="button small ghost" onClick={() => p.onSelect(r.id)}>
                        Details
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
        {list.length > tableRows && (
          <nav className="stat-pages" aria-label="Dictation pages">
            <button type="button" className="button small" disabled={page === 0} onClick={() => p.onPage(page - 1)}>
              Previous
            </button>
            <span>
              Page {page + 1} of {pages}
            </span>
            <button type="button" className="button small" disabled={page >= pages - 1} onClick={() => p.onPage(page + 1)}>
              Next
            </button>
          </nav>
        )}
      </section>
      {chosen && (
        <TimingDialog
          recording={chosen}
          attempt={p.saved.get(chosen.id)}
          measurements={p.measurements}
          onClose={() => p.onSelect(null)}
          onOpen={() => p.onOpenSession?.(chosen.id)}
        />
      )}
    </details>
  );
}
