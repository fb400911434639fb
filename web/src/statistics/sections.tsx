// The statistics' two lower sections: how transcription jobs ended and how long each speech
// model took, and how long each text model took to polish, with the suggestions drawn from it.
import { RefreshCw, Sparkles } from 'lucide-react';
import type { Job } from '../replies';
import { ProviderLabels } from '../ui/format';
import { formatDuration } from './amounts';
import type { Totals } from './figures';
import { hostStats, selectionKey, servedModel, type ProcessingAttempt, type SpeechModelRow, type TextModelRow } from './modelStats';
import { grouped, LatencyTrack, latencyScale, plural, seriesColour, ShareMeter, speechModelName, textModelName } from './charts';
import { Card } from './tiles';
import type { Measurements } from './processing';

const speechWhere = (provider: string | undefined) => (provider === 'local' ? 'on this PC' : (provider && (ProviderLabels[provider] ?? provider)) || '—');
const textWhere = (provider: string) => (provider === 'local' ? 'On this computer' : (ProviderLabels[provider] ?? provider));

export function TranscriptionCards({
  jobs,
  speech,
  totals,
  onOpenHistory,
}: {
  jobs: readonly Job[];
  speech: readonly SpeechModelRow[];
  totals: Totals;
  onOpenHistory?: (filter: string) => void;
}) {
  const succeeded = jobs.filter((j) => j.status.state === 'succeeded').length;
  const failed = jobs.filter((j) => j.status.state === 'failed').length;
  const inProgress = jobs.length - succeeded - failed;
  const reliability = succeeded + failed > 0 ? Math.round((succeeded / (succeeded + failed)) * 100) : null;
  return (
    <div className="stat-cards">
      <Card title="Reliability" subtitle="Finished transcription jobs, retries included">
        <p className="stat-figure">{reliability === null ? '—' : `${reliability}%`}</p>
        <ShareMeter
          parts={[
            { value: succeeded, colour: 'var(--success)' },
            { value: failed, colour: 'var(--danger)' },
          ]}
          name={`${succeeded} succeeded, ${failed} failed`}
        />
        <ul className="stat-legend">
          <li>
            <i style={{ background: 'var(--success)' }} aria-hidden="true" />
            <span>Succeeded</span>
            <strong>{grouped(succeeded)}</strong>
          </li>
          <li>
            <i style={{ background: 'var(--danger)' }} aria-hidden="true" />
            <span>Failed — audio kept</span>
            <strong>{grouped(failed)}</strong>
          </li>
          {inProgress > 0 && (
            <li>
              <i aria-hidden="true" />
              <span>In progress</span>
              <strong>{grouped(inProgress)}</strong>
            </li>
          )}
          <li>
            <span>Transcribed dictations</span>
            <strong>
              {grouped(totals.transcribed)} / {grouped(totals.recordings)}
            </strong>
          </li>
        </ul>
        {failed > 0 && onOpenHistory && (
          <button type="button" className="link" onClick={() => onOpenHistory('attention')}>
            Open failed dictations
          </button>
        )}
      </Card>
      <Card title="Speech models" subtitle="From saved recording to text, queueing included · median and 90% within" wide>
        {speech.length ? (
          <table className="stat-table">
            <thead>
              <tr>
                <th scope="col">Model</th>
                <th scope="col">Where</th>
                <th scope="col">Jobs</th>
                <th scope="col">Median</th>
                <th scope="col">90% within</th>
                <th scope="col">Succeeded</th>
              </tr>
            </thead>
            <tbody>
              {speech.map((row) => (
                <tr key={row.key}>
                  <td>{row.selection ? speechModelName(row.selection.model) : '—'}</td>
                  <td>{speechWhere(row.selection?.provider)}</td>
                  <td>{grouped(row.jobs)}</td>
                  <td>{formatDuration(row.median)}</td>
                  <td>{formatDuration(row.p90)}</td>
                  <td>{row.ended > 0 ? `${Math.round((row.succeeded / row.ended) * 100)}%` : '—'}</td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : (
          <p className="muted">Models appear after your first transcription attempt.</p>
        )}
        <p className="stat-note">
          Job time runs from submission to completion, including queueing. Jobs with optional cleanup are left out because they keep no separate transcription
          time. This is not stop-to-paste time.
        </p>
      </Card>
    </div>
  );
}

export interface Polishing {
  supers: readonly ProcessingAttempt[];
  models: readonly TextModelRow[];
  suggestions: readonly string[];
}

export function PolishingCards({
  measurements,
  processing,
  onOpenSettings,
}: {
  measurements: Measurements & { reload: () => void };
  processing: Polishing;
  onOpenSettings?: (section: string) => void;
}) {
  const scale = latencyScale(processing.models.map((m) => m.p90));
  const timesTotal = processing.models.reduce((sum, m) => sum + m.times.length, 0);
  return (
    <div className="stat-cards">
      <Card
        title="Text models"
        subtitle="Polishing time per model · the dot is the median, the bar reaches 90% of edits · the dashed line is 2.5 s"
        wide
        action={
          <button
            type="button"
            className="icon-button"
            aria-label="Refresh processing statistics"
            title="Refresh processing statistics"
            disabled={measurements.loading}
            onClick={measurements.reload}
          >
            <RefreshCw size={15} aria-hidden="true" />
          </button>
        }
      >
        {measurements.loading && (
          <p className="muted" role="status">
            Loading processing measurements…
          </p>
        )}
        {measurements.failed.size > 0 && (
          <p className="notice warn">
            Processing history unavailable for {measurements.failed.size} jobs. Totals below are partial.{' '}
            <button type="button" className="link" onClick={measurements.reload}>
              Retry
            </button>
          </p>
        )}
        {processing.models.map((row, i) => {
          const ended = row.succeeded + row.failed;
          return (
            <div key={row.key} className="model-row">
              <div className="model-name">
                <strong>{textModelName(row.selection?.model)}</strong>
                <span className="muted">
                  {row.selection && `${textWhere(row.selection.provider)} · `}
                  {grouped(row.succeeded)} successful / {plural(row.attempts, 'edit')}
                  {ended > 0 && ` · ${Math.round((row.succeeded / ended) * 100)}% succeeded`}
                </span>
              </div>
              <LatencyTrack median={row.median} p90={row.p90} scale={scale} colour={seriesColour(i)} />
              <dl className="model-times">
                <dt>Typical</dt>
                <dd>{formatDuration(row.median)}</dd>
                <dt>90% within</dt>
                <dd>{formatDuration(row.p90)}</dd>
              </dl>
              <ModelHosts supers={processing.supers} modelKey={row.key} />
            </div>
          );
        })}
        {!measurements.loading && processing.models.length === 0 && <p className="muted">Text models appear after your first Super edit in this period.</p>}
        <p className="stat-note">
          Times cover {grouped(timesTotal)} successful model requests; edits that reused an early draft are left out. Primary and fallback calls count under the
          model that actually ran. Using the original is not counted as successful polishing.
        </p>
      </Card>
      <Card title="Suggestions" subtitle="Only from your own measurements">
        {processing.suggestions.length ? (
          <ul className="stat-facts">
            {processing.suggestions.map((s) => (
              <li key={s}>
                <Sparkles size={14} aria-hidden="true" /> {s}
              </li>
            ))}
          </ul>
        ) : (
          <p className="muted">Nothing to change: no model is slow or failing often enough to suggest anything.</p>
        )}
        {onOpenSettings && (
          <button type="button" className="link" onClick={() => onOpenSettings('modes')}>
            Open Modes
          </button>
        )}
        <p className="stat-note">Polishing time never includes transcription time; early drafts reused while you spoke are not counted.</p>
      </Card>
    </div>
  );
}
function ModelHosts({ supers, modelKey }: { supers: readonly ProcessingAttempt[]; modelKey: string }) {
  const hosts = hostsOf(supers, modelKey);
  if (!hosts.length) return null;
  return <p className="muted model-hosts">{hosts.map((h) => `${h.host}: ${formatDuration(h.median)} over ${h.edits}`).join(' · ')}</p>;
}

function hostsOf(supers: readonly ProcessingAttempt[], modelKey: string) {
  return hostStats(supers.filter((a) => selectionKey(servedModel(a)) === modelKey)).filter((h) => h.host !== '');
}
