// What each look of the floating panel means, shown under the panel settings.
const rows = [
  { id: 'opening', label: 'Opening', meaning: 'The microphone is starting. Start talking in a moment.' },
  { id: 'listening', label: 'Listening', meaning: 'Bars move with your voice; a dashed line means no level is coming in.' },
  { id: 'working', label: 'Working', meaning: 'Transcribing, then polishing. You can start the next dictation.' },
  { id: 'done', label: 'Pasted', meaning: 'A tick, then the panel goes away.' },
  { id: 'saved', label: 'Saved', meaning: 'Kept without text. Transcribe it from Home when a model is ready.' },
  { id: 'failed', label: 'Failed', meaning: 'Your audio is kept. Hover the panel for Retry.' },
  { id: 'waiting', label: 'One more', meaning: 'The badge counts dictations still finishing behind this one.' },
] as const;

const dots = (
  <span className="legend-dots">
    <i />
    <i />
    <i />
  </span>
);

function Glyph({ id }: { id: (typeof rows)[number]['id'] }) {
  switch (id) {
    case 'opening':
      return <span className="legend-ring" />;
    case 'listening':
      return (
        <span className="legend-bars">
          {[40, 90, 60, 100, 50].map((h) => (
            <i key={h} style={{ height: `${h}%` }} />
          ))}
        </span>
      );
    case 'working':
      return dots;
    case 'done':
      return (
        <svg width="14" height="14" viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth="2">
          <path d="M3 7.5l2.5 2.5L11 4.5" />
        </svg>
      );
    case 'saved':
      return <>Saved</>;
    case 'failed':
      return (
        <>
          <span className="legend-failed-dot" /> Failed
        </>
      );
    case 'waiting':
      return (
        <>
          {dots}
          <span className="legend-badge">+1</span>
        </>
      );
  }
}

export function PanelStateLegend({ inShell, preferencesLoaded }: { inShell: boolean; preferencesLoaded: boolean }) {
  if (!inShell || !preferencesLoaded) return null;
  return (
    <section className="legend" aria-labelledby="legend-title">
      <h3 id="legend-title">What the panel tells you</h3>
      <ul>
        {rows.map((r) => (
          <li key={r.id} data-state={r.id}>
            <span className={`legend-pill ${r.id}`} aria-hidden="true">
              <Glyph id={r.id} />
            </span>
            <span>
              <strong>{r.label}</strong>
              {r.meaning}
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}
