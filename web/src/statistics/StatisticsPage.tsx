// The main window's statistics: the figures of the user's own loaded history for a period, as
// tiles, charts and tables, the per-dictation timings and the export of the stage timings.
import { useEffect, useMemo, useState } from 'react';
import { BarChart3, Clock, Flame, Gauge, RefreshCw, Sparkles, Timer, Type } from 'lucide-react';
import { useChoiceKey } from '../page/address';
import type { SavedAttempt } from '../replies';
import { languageName } from '../page/labels';
import { ProviderLabels } from '../ui/format';
import { formatDuration, formatTimeAmount, readTypingSpeed, writeTypingSpeed } from './amounts';
import {
  attemptJobs,
  audioTime,
  dailySeries,
  dictationStreaks,
  highlights,
  languageShares,
  percentChange,
  periods,
  periodTotals,
  previousPeriodRecordings,
  recordingsInPeriod,
  timeSaved,
  weekHourGrid,
  type Period,
  type StatRecording,
} from './figures';
import {
  dailyModelUse,
  hostStats,
  modelSuggestions,
  selectionKey,
  servedModel,
  speechModelStats,
  superAttempts,
  textModelStats,
  type ProcessingAttempt,
} from './modelStats';
import {
  grouped,
  LatencyTrack,
  plural,
  latencyScale,
  monthDay,
  seriesColour,
  ShareMeter,
  speechModelName,
  textModelName,
  WeekHourHeatGrid,
  WordsPerDayChart,
} from './charts';
import { AllMeasurements } from './measurements';
import { Card, changeFoot, ExportTimings, Tile, TypingSpeed } from './tiles';
import { useProcessingMeasurements } from './processing';

export interface StatisticsProps {
  recordings: readonly StatRecording[];
  saved: ReadonlyMap<string, SavedAttempt>;
  loading: boolean;
  onOpenSession?: (recordingId: string) => void;
  onOpenSettings?: (section: string) => void;
  onOpenHistory?: (filter: string) => void;
}

const periodNames: Record<Period, string> = { '7': 'The last 7 days', '30': 'The last 30 days', all: 'All history' };
const periodLabels: Record<Period, string> = { '7': '7 days', '30': '30 days', all: 'All history' };
const where = 'kept on this PC';
const longDay = new Intl.DateTimeFormat(undefined, { weekday: 'long', day: 'numeric', month: 'short' });
const weekdayTime = new Intl.DateTimeFormat(undefined, { weekday: 'long', hour: 'numeric', minute: '2-digit' });

const speechWhere = (provider: string | undefined) => (provider === 'local' ? 'on this PC' : (provider && (ProviderLabels[provider] ?? provider)) || '—');
const textWhere = (provider: string) => (provider === 'local' ? 'On this computer' : (ProviderLabels[provider] ?? provider));

const noIds: string[] = [];

export function StatisticsPage({ recordings, saved, loading, onOpenSession, onOpenSettings, onOpenHistory }: StatisticsProps) {
  const [period, setPeriod] = useChoiceKey<Period>('period', periods, '7');
  const [page, setPage] = useState(0);
  const [speed, setSpeed] = useState(() => readTypingSpeed());
  const [selected, setSelected] = useState<string | null>(null);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the clock is read again whenever what it measures changes
  const now = useMemo(() => new Date(), [recordings, saved, period]);

  // What the first screen shows is computed first; the cards below it follow a frame later, so a
  // long history does not hold back the first figures.
  const top = useMemo(() => {
    const inPeriod = recordingsInPeriod(recordings, period, now);
    const previous = previousPeriodRecordings(recordings, period, now);
    const chartDays = period === '7' ? 7 : 30;
    return {
      inPeriod,
      totals: periodTotals(inPeriod, saved),
      previousTotals: previous ? periodTotals(previous, saved) : null,
      audio: audioTime(inPeriod),
      previousAudio: previous ? audioTime(previous) : null,
      chartDays,
      series: dailySeries(inPeriod, saved, chartDays, now),
      languages: languageShares(inPeriod, saved),
      streaks: dictationStreaks(recordings, now),
    };
  }, [recordings, saved, period, now]);
  const [settled, setSettled] = useState(false);
  useEffect(() => {
    if (loading || settled) return;
    const frame = requestAnimationFrame(() => setSettled(true));
    return () => cancelAnimationFrame(frame);
  }, [loading, settled]);
  const rest = useMemo(() => {
    if (!settled) return null;
    const jobs = top.inPeriod.flatMap((r) => attemptJobs(saved.get(r.id)));
    const jobDates = new Map<string, Date>();
    for (const r of top.inPeriod) for (const j of attemptJobs(saved.get(r.id))) jobDates.set(j.id, r.createdAt);
    return {
      jobs,
      jobDates,
      succeededIds: jobs.filter((j) => j.status.state === 'succeeded').map((j) => j.id),
      grid: weekHourGrid(top.inPeriod, saved),
      highlights: highlights(top.inPeriod, saved),
      speech: speechModelStats(jobs),
    };
  }, [settled, top, saved]);

  const measurements = useProcessingMeasurements(rest?.succeededIds ?? noIds);
  const processing = useMemo(() => {
    const all = [...measurements.attempts.values()].flat();
    const supers = superAttempts(all);
    const models = textModelStats(supers);
    return {
      supers,
      models,
      suggestions: modelSuggestions(supers),
      use: rest ? dailyModelUse(supers, rest.jobDates, top.chartDays, now) : [],
      edits: supers.filter((a) => a.state.state === 'succeeded' && a.diagnostics?.original_used !== true),
    };
  }, [measurements.attempts, rest, top.chartDays, now]);

  const choose = (p: Period) => {
    setPeriod(p);
    setPage(0);
  };
  const chooseSpeed = (n: number) => {
    setSpeed(n);
    writeTypingSpeed(n);
  };

  const { totals, previousTotals } = top;
  const comparison = period === '7' ? 'vs previous 7 days' : 'vs previous 30 days';
  const periodName = periodNames[period];
  const n = top.inPeriod.length;
  const jobs = rest?.jobs ?? [];
  const succeeded = jobs.filter((j) => j.status.state === 'succeeded').length;
  const failed = jobs.filter((j) => j.status.state === 'failed').length;
  const inProgress = jobs.length - succeeded - failed;
  const reliability = succeeded + failed > 0 ? Math.round((succeeded / (succeeded + failed)) * 100) : null;
  const polishedShare = totals.transcribed > 0 ? Math.round((new Set(processing.edits.map((a) => a.job_id)).size / totals.transcribed) * 100) : null;
  const scale = latencyScale(processing.models.map((m) => m.p90));
  const timesTotal = processing.models.reduce((sum, m) => sum + m.times.length, 0);

  return (
    <div className="statistics" data-loading={loading || undefined}>
      <header className="stat-header">
        <div>
          <h1>
            <BarChart3 size={20} aria-hidden="true" /> Statistics
          </h1>
          <p className="muted">
            {periodName} · from {plural(n, 'dictation')} {where}
          </p>
        </div>
        <div className="segmented" role="group" aria-label="Time period">
          {periods.map((p) => (
            <button key={p} type="button" aria-pressed={p === period} onClick={() => choose(p)}>
              {periodLabels[p]}
            </button>
          ))}
        </div>
      </header>
      <ExportTimings />
      {loading && (
        <p className="muted" role="status">
          Loading saved history…
        </p>
      )}
      {!loading && n === 0 && (
        <div className="empty-state">
          {recordings.length > 0 ? (
            <>
              <strong>No dictations in this period</strong>
              <p>Choose a longer period to see your saved activity.</p>
            </>
          ) : (
            <>
              <strong>Your first dictation starts the picture</strong>
              <p>Dictate on Home, then come back to see your words, your pace and your models.</p>
            </>
          )}
        </div>
      )}

      <div className="stat-tiles">
        <Tile
          hero
          icon={<Type size={15} aria-hidden="true" />}
          label="Words dictated"
          figure={grouped(totals.words)}
          foot={changeFoot(percentChange(totals.words, previousTotals?.words ?? null), comparison, 'Counted once per dictation')}
          spark={top.series.map((d) => d.words)}
        />
        <Tile
          icon={<Clock size={15} aria-hidden="true" />}
          label="Time dictating"
          figure={formatTimeAmount(top.audio)}
          foot={changeFoot(percentChange(top.audio, top.previousAudio), comparison, 'All saved recordings')}
          spark={top.series.map((d) => d.ms)}
        />
        <Tile
          icon={<Gauge size={15} aria-hidden="true" />}
          label="Speaking pace"
          figure={totals.wordsPerMinute === null ? '—' : grouped(totals.wordsPerMinute)}
          unit={totals.wordsPerMinute === null ? undefined : 'wpm'}
          foot={changeFoot(percentChange(totals.wordsPerMinute, previousTotals?.wordsPerMinute ?? null), comparison, 'Including pauses')}
        />
        <Tile
          icon={<Timer size={15} aria-hidden="true" />}
          label="Time saved"
          figure={`≈ ${formatTimeAmount(timeSaved(totals.words, top.audio, speed))}`}
          foot={<TypingSpeed speed={speed} onSpeed={chooseSpeed} />}
        />
      </div>

      <div className="stat-cards">
        <Card title="Words per day" subtitle={`${period === 'all' ? 'The last 30 days' : periodName} · original transcripts · local dates`} wide>
          <WordsPerDayChart series={top.series} />
          <details className="stat-details">
            <summary>Daily totals</summary>
            <ul>
              {top.series.map((d) => (
                <li key={d.day.getTime()}>
                  <span>{monthDay.format(d.day)}</span>
                  <span>{grouped(d.words)} words</span>
                  <span>{grouped(d.sessions)} dictations</span>
                </li>
              ))}
            </ul>
          </details>
        </Card>
        <Card title="Languages" subtitle="Share of words this period">
          <ShareMeter
            parts={top.languages.map((l, i) => ({ value: l.words, colour: `var(--series-${i + 1})` }))}
            name={top.languages.length ? top.languages.map((l) => `${languageName(l.id)} ${l.share}%`).join(', ') : 'No words yet'}
          />
          {top.languages.length ? (
            <ul className="stat-legend">
              {top.languages.map((l, i) => (
                <li key={l.id}>
                  <i style={{ background: `var(--series-${i + 1})` }} aria-hidden="true" />
                  <span lang={l.id === 'he' ? 'he' : undefined}>{languageName(l.id)}</span>
                  <strong>{l.share}%</strong>
                </li>
              ))}
            </ul>
          ) : (
            <p className="muted">Languages appear after your first transcript.</p>
          )}
        </Card>
        <Card title="Streak">
          <p className="stat-figure">
            <Flame size={18} aria-hidden="true" /> {plural(top.streaks.current, 'day')} in a row
          </p>
          <p className="muted">Your longest run in loaded history is {plural(top.streaks.longest, 'day')}</p>
        </Card>
        {rest && (
          <>
            <Card title="When you dictate" subtitle={`Words by hour of day · ${periodName.toLowerCase()}`} wide>
              <WeekHourHeatGrid grid={rest.grid} />
            </Card>
            <Card title="Highlights" subtitle="Facts from your history, nothing estimated">
              <ul className="stat-facts">
                {rest.highlights.busiestDay && (
                  <li>
                    {longDay.format(rest.highlights.busiestDay.day)} was your busiest day — {grouped(rest.highlights.busiestDay.words)} words in{' '}
                    {plural(rest.highlights.busiestDay.sessions, 'dictation')}.
                  </li>
                )}
                {rest.highlights.longest && (
                  <li>
                    Your longest dictation was {formatDuration(rest.highlights.longest.duration)} (
                    {weekdayTime.format(rest.highlights.longest.recording.createdAt)}).
                  </li>
                )}
                {polishedShare !== null && processing.edits.length > 0 && <li>{polishedShare}% of transcribed dictations were polished by Super.</li>}
                {!rest.highlights.busiestDay && !rest.highlights.longest && <li className="muted">Highlights appear once there is something to tell.</li>}
              </ul>
            </Card>
          </>
        )}
      </div>

      {rest && (
        <>
          <h2 className="stat-heading">Transcription</h2>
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
              {rest.speech.length ? (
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
                    {rest.speech.map((row) => (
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
                Job time runs from submission to completion, including queueing. Jobs with optional cleanup are left out because they keep no separate
                transcription time. This is not stop-to-paste time.
              </p>
            </Card>
          </div>

          <h2 className="stat-heading">Super polishing</h2>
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
              {!measurements.loading && processing.models.length === 0 && (
                <p className="muted">Text models appear after your first Super edit in this period.</p>
              )}
              <p className="stat-note">
                Times cover {grouped(timesTotal)} successful model requests; edits that reused an early draft are left out. Primary and fallback calls count
                under the model that actually ran. Using the original is not counted as successful polishing.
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

          <AllMeasurements
            view={{ inPeriod: top.inPeriod, chartDays: top.chartDays }}
            saved={saved}
            supers={processing.supers}
            edits={processing.edits}
            models={processing.models.map((m, i) => ({ key: m.key, name: textModelName(m.selection?.model), colour: seriesColour(i) }))}
            use={processing.use}
            measurements={measurements}
            page={page}
            onPage={setPage}
            selected={selected}
            onSelect={setSelected}
            onOpenSession={onOpenSession}
          />
        </>
      )}
      <p className="stat-note closing">
        Based on loaded, retained history. Deleted dictations are not included. The period filters by recording date; its retries and edits are included with
        that dictation.
      </p>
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
