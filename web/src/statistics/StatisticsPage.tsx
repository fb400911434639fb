// The main window's statistics: the figures of the user's own loaded history for a period, as
// tiles, charts and tables, the per-dictation timings and the export of the stage timings.
import { useEffect, useMemo, useState } from 'react';
import { BarChart3, Clock, Flame, Gauge, Timer, Type } from 'lucide-react';
import { useChoiceKey } from '../page/address';
import type { SavedAttempt } from '../replies';
import { languageName } from '../page/labels';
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
import { dailyModelUse, modelSuggestions, speechModelStats, superAttempts, textModelStats } from './modelStats';
import { grouped, plural, monthDay, seriesColour, ShareMeter, textModelName, WeekHourHeatGrid, WordsPerDayChart } from './charts';
import { AllMeasurements } from './measurements';
import { PolishingCards, TranscriptionCards } from './sections';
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
  const polishedShare = totals.transcribed > 0 ? Math.round((new Set(processing.edits.map((a) => a.job_id)).size / totals.transcribed) * 100) : null;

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
          <TranscriptionCards jobs={rest.jobs} speech={rest.speech} totals={totals} onOpenHistory={onOpenHistory} />

          <h2 className="stat-heading">Super polishing</h2>
          <PolishingCards measurements={measurements} processing={processing} onOpenSettings={onOpenSettings} />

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
