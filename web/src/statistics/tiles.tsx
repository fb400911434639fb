// The statistics page's parts: a figure's tile and card, the typing speed it compares with, and
// the timings export.
import { useRef, useState, type ReactNode } from 'react';
import { Download } from 'lucide-react';
import { anything } from '../decode';
import { readEnvelope } from '../service/client';
import { offerDownload } from '../ui/format';
import { usePopover } from '../ui/blocks';
import { validTypingSpeed } from './amounts';
import { Sparkline } from './charts';

export function Tile({
  icon,
  label,
  figure,
  unit,
  foot,
  spark,
  hero,
}: {
  icon: ReactNode;
  label: string;
  figure: string;
  unit?: string;
  foot: ReactNode;
  spark?: number[];
  hero?: boolean;
}) {
  return (
    <section className={`stat-tile${hero ? ' hero' : ''}`} aria-label={label}>
      <h2 className="stat-label">
        {icon}
        {label}
      </h2>
      <p className="stat-figure">
        {/* The figure and its unit are one text, so they keep their order in a right-to-left window. */}
        <span>
          {figure}
          {unit && <small> {unit}</small>}
        </span>
      </p>
      <div className="stat-foot">
        {foot}
        {spark && <Sparkline values={spark} />}
      </div>
    </section>
  );
}

export function changeFoot(change: number | null, comparison: string, note: string): ReactNode {
  if (change === null) return <span className="muted">{note}</span>;
  if (change === 0) return <span className="muted">Same as {comparison.replace(/^vs /, '')}</span>;
  return (
    <span className={change > 0 ? 'stat-up' : 'stat-down'}>
      {change > 0 ? '▲' : '▼'} {Math.abs(change)}% <span className="muted">{comparison}</span>
    </span>
  );
}

export function TypingSpeed({ speed, onSpeed }: { speed: number; onSpeed: (n: number) => void }) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  usePopover(open, box, button, () => setOpen(false));
  return (
    <span className="typing-speed">
      Estimate vs typing at{' '}
      <button ref={button} type="button" className="link" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {speed} wpm
      </button>
      {open && (
        <div ref={box} className="popover typing-popover" role="dialog" aria-label="Typing speed">
          <label>
            How fast you type
            <input
              type="number"
              min={10}
              max={200}
              step={5}
              defaultValue={speed}
              onChange={(e) => {
                const n = e.currentTarget.valueAsNumber;
                if (validTypingSpeed(n)) onSpeed(n);
              }}
            />
          </label>
          <p className="muted">Most people type 35–45 words a minute. Time saved is the typing time for your words, minus the time you spent speaking them.</p>
        </div>
      )}
    </span>
  );
}

export function ExportTimings() {
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async () => {
    setRunning(true);
    setError(null);
    try {
      // Passed on to the file as it came.
      const data = await readEnvelope('/api/v1/statistics/latency', anything);
      offerDownload(new Blob([JSON.stringify(data, null, 2)], { type: 'application/json' }), 'dictation-stage-timings.json');
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : 'Timing export unavailable.');
    } finally {
      setRunning(false);
    }
  };
  return (
    <div className="stat-export">
      <button type="button" className="button small" disabled={running} onClick={() => void run()}>
        <Download size={14} aria-hidden="true" />
        {running ? 'Exporting…' : 'Export stage timings'}
      </button>
      <p className="muted">
        Latest 256 measured attempts, with missing stages kept empty. Includes timing and model identifiers; no audio, transcript or application context.
      </p>
      {error && (
        <p className="notice danger" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export function Card({
  title,
  subtitle,
  wide,
  children,
  action,
}: {
  title: string;
  subtitle?: string;
  wide?: boolean;
  children: ReactNode;
  action?: ReactNode;
}) {
  return (
    <section className={`stat-card${wide ? ' wide' : ''}`} aria-label={title}>
      <header className="stat-card-head">
        <div>
          <h2>{title}</h2>
          {subtitle && <p className="muted">{subtitle}</p>}
        </div>
        {action}
      </header>
      {children}
    </section>
  );
}
