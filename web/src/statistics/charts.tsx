// The statistics view's drawings: the tiles' sparkline, words per day, the week and hour grid, share
// meters, the text models' latency tracks and the daily model use.
import { useId, useState } from 'react';
import { modelDisplayName, textModelShortName } from '../page/labels';
import { niceCeiling, type Day } from './figures';
import { type DayModelUse } from './modelStats';

export const speechModelName = modelDisplayName;
export const textModelName = (model: string | undefined) => (model ? textModelShortName(model) : 'No text model');
// Text models take the series colours by position, the fourth and later all the fourth.
export const seriesColour = (position: number) => `var(--series-${Math.min(4, position + 1)})`;

export const shortDate = new Intl.DateTimeFormat(undefined, { weekday: 'short', day: 'numeric', month: 'short' });
export const shortWeekday = new Intl.DateTimeFormat(undefined, { weekday: 'short' });
export const monthDay = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' });
const numbers = new Intl.NumberFormat();
export const grouped = (n: number) => numbers.format(n);
export const plural = (n: number, word: string) => `${grouped(n)} ${word}${n === 1 ? '' : 's'}`;

const sparkWidth = 96;
const sparkHeight = 32;

export function Sparkline({ values }: { values: number[] }) {
  const gradient = useId();
  if (values.length < 2 || !values.some((v) => v > 0)) return null;
  const max = Math.max(...values, 1);
  const points = values.map((v, i) => [(i * sparkWidth) / (values.length - 1), sparkHeight - 3 - (v / max) * (sparkHeight - 6)] as const);
  const line = points.map(([x, y], i) => `${i === 0 ? 'M' : 'L'}${x.toFixed(2)} ${y.toFixed(2)}`).join(' ');
  const [lastX, lastY] = points[points.length - 1];
  return (
    <svg className="sparkline" viewBox={`0 0 ${sparkWidth} ${sparkHeight}`} width={sparkWidth} height={sparkHeight} aria-hidden="true" focusable="false">
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="var(--accent)" stopOpacity="0.28" />
          <stop offset="1" stopColor="var(--accent)" stopOpacity="0" />
        </linearGradient>
      </defs>
      <path d={`${line} L${sparkWidth} ${sparkHeight} L0 ${sparkHeight} Z`} fill={`url(#${gradient})`} />
      <path d={line} fill="none" stroke="var(--accent)" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" />
      <circle cx={lastX} cy={lastY} r={3} fill="var(--accent)" />
    </svg>
  );
}

export function WordsPerDayChart({ series }: { series: Day[] }) {
  const [tip, setTip] = useState<number | null>(null);
  const top = niceCeiling(Math.max(0, ...series.map((d) => d.words)));
  const total = series.reduce((n, d) => n + d.words, 0);
  const few = series.length <= 7;
  const label = (d: Day, i: number) => {
    if (few) return `${shortWeekday.format(d.day)}${i === series.length - 1 ? ' · today' : ''}`;
    return (i + 1) % 5 === 0 || i === series.length - 1 ? String(d.day.getDate()) : '';
  };
  const dictations = (n: number) => `${n} dictation${n === 1 ? '' : 's'}`;
  return (
    <div className="words-chart" role="group" aria-label={`Words per day. ${grouped(total)} words over ${series.length} days.`}>
      <div className="chart-axis" aria-hidden="true">
        <span>{grouped(top)}</span>
        <span>{grouped(top / 2)}</span>
        <span>0</span>
      </div>
      <div className="chart-plot">
        <i className="grid-line" style={{ top: 0 }} aria-hidden="true" />
        <i className="grid-line" style={{ top: '50%' }} aria-hidden="true" />
        <i className="grid-line" style={{ top: '100%' }} aria-hidden="true" />
        {series.map((d, i) => (
          <div key={d.day.getTime()} className="chart-column">
            <button
              type="button"
              className="chart-bar"
              data-today={i === series.length - 1 || undefined}
              data-zero={d.words === 0 || undefined}
              style={{ height: `${(d.words / top) * 100}%` }}
              aria-label={`${shortDate.format(d.day)}: ${grouped(d.words)} words in ${dictations(d.sessions)}`}
              onMouseEnter={() => setTip(i)}
              onMouseLeave={() => setTip(null)}
              onFocus={() => setTip(i)}
              onBlur={() => setTip(null)}
            />
            {tip === i && (
              <span className="chart-tip" role="tooltip">
                {grouped(d.words)} words · {shortDate.format(d.day)} · {dictations(d.sessions)}
              </span>
            )}
            <span className="chart-label" aria-hidden="true">
              {label(d, i)}
            </span>
          </div>
        ))}
      </div>
    </div>
  );
}

const mondayFirst = Array.from({ length: 7 }, (_, i) => shortWeekday.format(new Date(2024, 0, 1 + i)));

export function heatPercent(words: number, max: number): number {
  return Math.round(14 + (words / Math.max(1, max)) * 86);
}

export function WeekHourHeatGrid({ grid }: { grid: number[][] }) {
  const max = Math.max(1, ...grid.flat());
  let busiest: { row: number; hour: number; words: number } | null = null;
  grid.forEach((row, r) =>
    row.forEach((words, hour) => {
      if (words > 0 && (!busiest || words > busiest.words)) busiest = { row: r, hour, words };
    }),
  );
  const found = busiest as { row: number; hour: number; words: number } | null;
  const name = found
    ? `Words by weekday and hour. The busiest hour is ${mondayFirst[found.row]} ${found.hour}:00 with ${grouped(found.words)} words.`
    : 'No words yet in this period.';
  return (
    <div className="heat-grid" role="img" aria-label={name}>
      {grid.map((row, r) => (
        <div key={r} className="heat-row">
          <span className="heat-day">{mondayFirst[r]}</span>
          {row.map((words, hour) => (
            <i
              key={hour}
              title={`${mondayFirst[r]} ${hour}:00 · ${grouped(words)} words`}
              style={words > 0 ? { background: `color-mix(in srgb, var(--accent) ${heatPercent(words, max)}%, var(--bg-hover))` } : undefined}
            />
          ))}
        </div>
      ))}
      <div className="heat-hours" aria-hidden="true">
        <span />
        {[0, 6, 12, 18].map((h) => (
          <span key={h} style={{ gridColumn: `${h + 2} / span 6` }}>
            {h}:00
          </span>
        ))}
      </div>
    </div>
  );
}

export interface MeterPart {
  value: number;
  colour: string;
}

export function ShareMeter({ parts, name }: { parts: MeterPart[]; name: string }) {
  const shown = parts.filter((p) => p.value > 0);
  const sum = shown.reduce((n, p) => n + p.value, 0);
  return (
    <div className="share-meter" role="img" aria-label={name}>
      {shown.map((p, i) => (
        <i key={i} style={{ width: `${(p.value / sum) * 100}%`, background: p.colour }} />
      ))}
    </div>
  );
}

export const limitMs = 2500;

export function latencyScale(p90s: (number | null)[]): number {
  return Math.min(10_000, Math.max(3200, 1.1 * Math.max(0, ...p90s.map((p) => p ?? 0))));
}

const place = (value: number, scale: number) => `${Math.min(100, (value / scale) * 100)}%`;

export function LatencyTrack({ median, p90, scale, colour }: { median: number | null; p90: number | null; scale: number; colour: string }) {
  return (
    <div className="latency-track" style={{ color: colour }} aria-hidden="true">
      {median !== null && p90 !== null && (
        <i className="latency-whisker" style={{ insetInlineStart: place(median, scale), width: `calc(${place(p90, scale)} - ${place(median, scale)})` }} />
      )}
      {median !== null && <i className="latency-dot" style={{ insetInlineStart: place(median, scale) }} />}
      <i className="latency-limit" style={{ insetInlineStart: place(limitMs, scale) }} />
    </div>
  );
}

export interface SeriesModel {
  key: string;
  name: string;
  colour: string;
}

export function ModelUseChart({ days, models }: { days: DayModelUse[]; models: SeriesModel[] }) {
  const most = Math.max(1, ...days.map((d) => d.total));
  const total = days.reduce((n, d) => n + d.total, 0);
  return (
    <div
      className="use-chart"
      role="img"
      aria-label={`Polishing attempts per day by text model. ${grouped(total)} attempts over ${days.length} days. Exact values in Daily model use below.`}
    >
      <div className="use-columns">
        {days.map((d) => {
          const entries = models.filter((m) => d.counts.get(m.key));
          const title = entries.length ? entries.map((m) => `${m.name} ${d.counts.get(m.key)}`).join(', ') : 'no edits';
          return (
            <div key={d.day.getTime()} className="use-column" title={`${monthDay.format(d.day)}: ${title}`} style={{ height: `${(d.total / most) * 100}%` }}>
              {entries.map((m) => (
                <i key={m.key} style={{ flexGrow: d.counts.get(m.key), background: m.colour }} />
              ))}
            </div>
          );
        })}
      </div>
      {days.length > 0 && (
        <div className="use-axis" aria-hidden="true">
          <span>{monthDay.format(days[0].day)}</span>
          <span>{monthDay.format(days[days.length - 1].day)}</span>
        </div>
      )}
    </div>
  );
}
