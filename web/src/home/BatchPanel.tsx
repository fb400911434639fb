// "Reprocess saved recordings": plans a batch over chosen saved recordings, shows the plan for
// review and starts, resumes, cancels or deletes it; the list is polled while the panel is open.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { textDirection } from '../page/labels';
import { Layers, X } from 'lucide-react';
import { callCommand } from '../bridge';
import type { TranscriptionSettings } from '../service/client';
import type { ModeSettings, SavedAttempt } from '../replies';
import type { RecordingRow } from '../session/savedRecordings';
import { textModelLabel } from './marks';
import { latestSuccessfulJob } from './history';
import {
  BatchesApi,
  batchHeading,
  batchPollMs,
  canCancel,
  canDelete,
  canStart,
  chosenProfile,
  cleanupProfiles,
  defaultRawChoice,
  maxBatchSources,
  planRequest,
  rawVersionOptions,
  sourceFor,
  sourceLabel,
  summaryLines,
  type Batch,
  type Operation,
} from './batches';

export interface BatchPanelProps {
  recordings: RecordingRow[];
  saved: Map<string, SavedAttempt>;
  transcription: TranscriptionSettings;
  modes: ModeSettings | null;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function BatchPanel({ recordings, saved, transcription, modes }: BatchPanelProps) {
  const [open, setOpen] = useState(false);
  const [selected, setSelected] = useState<string[]>([]);
  const [operation, setOperation] = useState<Operation>('transcribe');
  const [profileId, setProfileId] = useState<string | null>(null);
  const [choices, setChoices] = useState<Record<string, string>>({});
  const [batches, setBatches] = useState<Batch[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [acknowledged, setAcknowledged] = useState<Record<string, boolean>>({});

  const reload = useCallback(() => BatchesApi.list().then(setBatches, (e) => setError(messageOf(e))), []);
  useEffect(() => {
    if (!open) return;
    void reload();
    const timer = setInterval(() => void reload(), batchPollMs);
    return () => clearInterval(timer);
  }, [open, reload]);

  const profiles = modes ? cleanupProfiles(modes.profiles) : [];
  const profile = modes ? chosenProfile(modes.profiles, profileId, modes.active) : undefined;
  // Made once per list: the page draws this panel again on every change of the history.
  const byId = useMemo(() => new Map(recordings.map((r) => [r.id, r])), [recordings]);

  const act = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(messageOf(e));
    }
    await reload();
    setBusy(false);
  };

  const plan = () =>
    act(async () => {
      const ids = selected.filter((id) => byId.has(id));
      if (operation === 'transcribe') for (const id of ids) await callCommand('capture_import', { id }).catch(() => undefined);
      const sources = ids.map((id) => sourceFor(id, operation, saved.get(id), choices[id]));
      await BatchesApi.plan(planRequest(crypto.randomUUID(), sources, operation, transcription, profile));
    });

  const toggle = (id: string, on: boolean) => setSelected((s) => (on ? [...s, id] : s.filter((x) => x !== id)));
  const full = selected.length >= maxBatchSources;

  const when = (id: string) => byId.get(id)?.createdAt.toLocaleString();
  const close = () => setOpen(false);

  return (
    <details className="batch-panel" open={open} onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>
        <Layers size={15} aria-hidden="true" />
        Reprocess saved recordings
      </summary>
      {open && (
        <>
          <div className="batch-scrim" aria-hidden="true" onClick={close} />
          <div className="batch-sheet" role="dialog" aria-label="Reprocess saved recordings" onKeyDown={(e) => e.key === 'Escape' && close()}>
            <header className="batch-head">
              <h2>Reprocess saved recordings</h2>
              <button type="button" className="icon-button" aria-label="Close" title="Close" onClick={close}>
                <X size={16} aria-hidden="true" />
              </button>
            </header>
            {body()}
          </div>
        </>
      )}
    </details>
  );

  // Drawn only while open, so the closed panel adds no controls to the page.
  function body() {
    return (
      <>
        <p className="muted">
          Select up to 32 items and review a plan. Each output is a separate version; historical results are never pasted automatically. Restarted batches wait
          for explicit resume.
        </p>
        <div className="batch-fields">
          <label className="batch-field">
            <span>Operation</span>
            <select className="field" aria-label="Reprocessing operation" value={operation} onChange={(e) => setOperation(e.target.value as Operation)}>
              <option value="transcribe">Transcribe saved audio</option>
              <option value="cleanup">Clean up saved raw text</option>
            </select>
          </label>
          {operation === 'cleanup' && (
            <label className="batch-field">
              <span>Mode</span>
              <select className="field" aria-label="Batch cleanup mode" value={profile?.id ?? ''} onChange={(e) => setProfileId(e.target.value)}>
                {profiles.map((p) => (
                  <option key={p.id} value={p.id}>
                    {`${p.name} · ${textModelLabel(p) ?? 'dictionary and snippets'}`}
                  </option>
                ))}
              </select>
            </label>
          )}
        </div>
        <ul className="batch-choices">
          {recordings.map((r) => {
            const ticked = selected.includes(r.id);
            const record = saved.get(r.id);
            const created = r.createdAt.toLocaleString();
            return (
              <li key={r.id} data-ticked={ticked || undefined}>
                <label>
                  <input
                    type="checkbox"
                    aria-label={`Select recording of ${created}`}
                    checked={ticked}
                    disabled={!ticked && full}
                    onChange={(e) => toggle(r.id, e.target.checked)}
                  />
                  <span className="batch-when">{created}</span>
                  <span className="faint">
                    {`${latestSuccessfulJob(record) ? 'Saved text' : 'No successful text'} · ${r.bytes > 0 ? 'Saved audio' : 'No saved audio; text cleanup only'}`}
                  </span>
                </label>
                {operation === 'cleanup' && ticked && (
                  <select
                    className="field"
                    aria-label={`Raw version for the recording of ${created}`}
                    value={choices[r.id] ?? defaultRawChoice(record)}
                    onChange={(e) => setChoices((c) => ({ ...c, [r.id]: e.target.value }))}
                  >
                    {rawVersionOptions(r.id, record, batches).map((o) => (
                      <option key={o.value} value={o.value}>
                        {o.label}
                      </option>
                    ))}
                  </select>
                )}
              </li>
            );
          })}
        </ul>
        <div className="batch-actions">
          <button
            type="button"
            className="button primary"
            disabled={busy || selected.length === 0 || (operation === 'cleanup' && !profile)}
            onClick={() => void plan()}
          >
            {`Review batch plan (${selected.length})`}
          </button>
        </div>
        {error && (
          <p className="notice danger" role="alert">
            {error}
          </p>
        )}
        {batches.map((batch) => (
          <article key={batch.id} aria-label={batchHeading(batch)} className="batch">
            <h3>{batchHeading(batch)}</h3>
            {summaryLines(batch).map((line) => (
              <p key={line}>{line}</p>
            ))}
            {canStart(batch) && batch.paid_work && (
              <label className="batch-acknowledge">
                <input
                  type="checkbox"
                  checked={acknowledged[batch.id] === true}
                  onChange={(e) => setAcknowledged((a) => ({ ...a, [batch.id]: e.target.checked }))}
                />
                {' I understand this batch may incur cloud charges'}
              </label>
            )}
            <div className="batch-actions">
              {canStart(batch) && (
                <button
                  type="button"
                  className="button primary"
                  disabled={busy || (batch.paid_work && acknowledged[batch.id] !== true)}
                  onClick={() => void act(() => BatchesApi.start(batch.id, acknowledged[batch.id] === true))}
                >
                  {batch.state === 'paused' ? 'Resume batch explicitly' : 'Start reviewed batch'}
                </button>
              )}
              {canCancel(batch) && (
                <button type="button" className="button" disabled={busy} onClick={() => void act(() => BatchesApi.cancel(batch.id))}>
                  Cancel batch
                </button>
              )}
              {canDelete(batch) && (
                <button type="button" className="button danger" disabled={busy} onClick={() => void act(() => BatchesApi.remove(batch.id))}>
                  Delete batch versions
                </button>
              )}
            </div>
            <ol className="batch-items">
              {batch.items.map((item, index) => (
                <li key={`${item.source.recording_id}-${index}`} data-state={item.state}>
                  <p>{`${when(item.source.recording_id) ?? 'A deleted recording'} · ${item.state}`}</p>
                  {(item.unavailable ?? item.error) && <p className="faint">{item.unavailable ?? item.error}</p>}
                  {item.version && (
                    <details className="batch-compare">
                      <summary>{`Compare with the earlier result${item.version.reused_from ? ' · reused a matching earlier step' : ''}`}</summary>
                      <p className="faint">{`From the recording of ${when(item.version.source.recording_id) ?? 'a deleted recording'} · made from ${sourceLabel(item.version)}`}</p>
                      <h4>Earlier result</h4>
                      <pre dir={textDirection(item.previous_text ?? '')}>{item.previous_text ?? 'No earlier text'}</pre>
                      <h4>Raw text retained in this version</h4>
                      <pre dir={textDirection(item.version.raw_text)}>{item.version.raw_text}</pre>
                      <h4>New result</h4>
                      <pre dir={textDirection(item.version.text)}>{item.version.text}</pre>
                    </details>
                  )}
                </li>
              ))}
            </ol>
          </article>
        ))}
      </>
    );
  }
}
