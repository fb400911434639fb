// The text models section: the local text models with their downloads and processor, and the
// cloud providers the writing modes can use with the state of each provider's key.
import { useEffect, useRef, useState } from 'react';
import { callCommand, failureText, productName } from '../bridge';
import { ProviderLogo } from '../home/marks';
import { SetupApi } from '../service/client';
import { useModeProviders } from '../service/modeProviders';
import { SettingRow, SettingsGroup } from '../ui/blocks';
import { formatBytes } from '../ui/format';
import { Notes } from './desktopSections';
import type { CloudEntry } from './engine';
import { KeyPill, SideChoice, useKeyAutoCheck } from './pieces';
import type { SectionId } from './sections';
import {
  cloudTextRows,
  digestText,
  firstSentence,
  LocalTextApi,
  localRowState,
  localRuns,
  pinnedSourcePage,
  processorChoices,
  processorDetail,
  type CloudTextRow,
  type LocalTextModel,
  type LocalTextReport,
  type TextProcessor,
} from './textModels';

const localReadMs = 1500;
const keyReadMs = 5000;

// `onError` takes a failure that belongs to one row rather than to the section.
type Run = (step: () => Promise<LocalTextReport>, onError?: (text: string) => void) => Promise<void>;

export function TextModelsView({ onOpenSection, onOpenKeys }: { onOpenSection: (id: SectionId) => void; onOpenKeys: (provider?: string) => void }) {
  const [report, setReport] = useState<LocalTextReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // Until the user picks a side, it is the one that can run: cloud when no local runtime is here.
  const [picked, setSide] = useState<'local' | 'cloud' | null>(null);
  const side = picked ?? (report && !localRuns(report) ? 'cloud' : 'local');
  const [keys, setKeys] = useState<CloudEntry[] | null>(null);
  const live = useRef(true);
  const { choices, loaded } = useModeProviders();

  // The local report, on both sides; a failed read keeps the last report and shows why.
  useEffect(() => {
    live.current = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const read = () =>
      LocalTextApi.load()
        .then(
          (r) => live.current && setReport(r),
          (e) => live.current && setError(failureText(e, 'Local text models could not be read.')),
        )
        .finally(() => {
          if (live.current) timer = setTimeout(read, localReadMs);
        });
    void read();
    return () => {
      live.current = false;
      clearTimeout(timer);
    };
  }, []);

  // Key states only while the cloud side shows them; a failed read clears them, so the rows fall
  // back to what the choices say.
  useEffect(() => {
    if (side !== 'cloud') return;
    let on = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const read = () =>
      SetupApi.load()
        .then(
          (r) => on && setKeys(r.cloud),
          () => on && setKeys(null),
        )
        .finally(() => {
          if (on) timer = setTimeout(read, keyReadMs);
        });
    void read();
    return () => {
      on = false;
      clearTimeout(timer);
    };
  }, [side]);
  const checking = useKeyAutoCheck(side === 'cloud' ? keys : null, (r) => setKeys(r.cloud));

  const run: Run = async (step, onError = setError) => {
    setBusy(true);
    setError(null);
    try {
      const answer = await step();
      if (live.current) setReport(answer);
    } catch (e) {
      if (live.current) onError(failureText(e, 'That action did not complete.'));
    }
    if (live.current) setBusy(false);
  };

  return (
    <>
      <SettingsGroup title="Text models for Super and Command">
        <SideChoice title="Where text processing runs" value={side} onChange={setSide} />
        {side === 'local' ? (
          <LocalSide report={report} busy={busy} run={run} />
        ) : (
          <CloudSide rows={loaded ? cloudTextRows(choices, keys, checking) : null} onOpenKeys={onOpenKeys} />
        )}
      </SettingsGroup>
      {side === 'cloud' && loaded && (
        <p className="settings-note">
          One key per provider serves transcription, text processing and cleanup. Keys are added, checked and removed in Settings › API keys.
        </p>
      )}
      <Notes error={error} />
      <p className="settings-note">
        These are separate from the speech model: this one rewrites a transcript, that one hears it. Nothing here is selected — a mode picks its own text model,
        and custom cloud models are added there with Manage custom models.{' '}
        <button type="button" className="link" onClick={() => onOpenSection('modes')}>
          Open Modes
        </button>
      </p>
    </>
  );
}

function LocalSide({ report, busy, run }: { report: LocalTextReport | null; busy: boolean; run: Run }) {
  if (!report) return <p role="status">Loading local text models…</p>;
  return (
    <>
      {!report.supported && (
        <SettingRow title="Not available on this platform" detail="Packaged local text inference is not available on this platform in this build." />
      )}
      {report.models.map((m) => (
        <LocalModelRow key={m.id} m={m} busy={busy} run={run} />
      ))}
      <SettingRow title="Processor for text processing" detail={processorDetail(report)}>
        <select
          className="field"
          aria-label="Processor for text processing"
          value={report.requested}
          disabled={busy}
          onChange={(e) => void run(() => LocalTextApi.processor(e.target.value as TextProcessor))}
        >
          {processorChoices.map((c) => (
            <option key={c.id} value={c.id}>
              {c.label}
            </option>
          ))}
        </select>
      </SettingRow>
    </>
  );
}

function LocalModelRow({ m, busy, run }: { m: LocalTextModel; busy: boolean; run: Run }) {
  const [expanded, setExpanded] = useState(false);
  const [confirming, setConfirming] = useState(false);
  // The last action's failure, said on this row in place of an older one.
  const [failure, setFailure] = useState<string | null>(null);
  // While an import copies the file, the page is busy with it and only its cancel stays open.
  const [importing, setImporting] = useState(false);
  const row = localRowState(m, importing);
  const off = busy || row.working;
  const source = pinnedSourcePage(m.source_url);
  const act = (step: () => Promise<LocalTextReport>) => {
    setFailure(null);
    return run(step, setFailure);
  };
  const importFile = () => {
    setImporting(true);
    void act(async () => {
      await callCommand('import_model', { model: m.id });
      return LocalTextApi.load();
    }).finally(() => setImporting(false));
  };
  // An import's cancel leaves the page busy with the import, which answers once it has stopped.
  const cancel = () =>
    importing
      ? void LocalTextApi.action(m.id, 'cancel').catch((e) => setFailure(failureText(e, 'That action did not complete.')))
      : void act(() => LocalTextApi.action(m.id, 'cancel'));
  return (
    <div className="setting-row stacked" role="group" aria-label={m.display_name}>
      <div className="setting-text">
        <strong>
          <button type="button" className="link" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
            {m.display_name}
          </button>
        </strong>{' '}
        {row.installed && <span className="badge dot ok">Installed</span>}
        <p>{[formatBytes(m.bytes), m.license, firstSentence(m.notes)].filter(Boolean).join(' · ')}</p>
        {failure ? (
          <p className="settings-note alert" role="alert">
            {failure}
          </p>
        ) : (
          <p>{row.status}</p>
        )}
        {row.progress !== null && <progress max={100} value={row.progress} aria-label={`${m.display_name} ${importing ? 'import' : 'download'}`} />}
      </div>
      <div className="setting-control">
        {row.main?.kind === 'cancel' && (
          <button type="button" className="button small" disabled={busy && !importing} onClick={cancel}>
            {row.main.label}
          </button>
        )}
        {row.main?.kind === 'download' && (
          <button type="button" className="button small" disabled={busy} onClick={() => void act(() => LocalTextApi.action(m.id, 'download'))}>
            {row.main.label}
          </button>
        )}
        {row.main?.kind === 'import' && (
          <button type="button" className="button small" disabled={busy} onClick={importFile}>
            {row.main.label}
          </button>
        )}
        {row.main?.kind === 'verifying' && <span className="badge">Verifying…</span>}
      </div>
      {expanded && (
        <div className="setting-text">
          {m.notes && <p>{m.notes}</p>}
          {/* Only a web address leaves the window; anything else in the report stays text. */}
          <p>
            {formatBytes(m.bytes)} · {digestText(m)} ·{' '}
            {source.startsWith('https://') ? (
              <a href={source} target="_blank" rel="noreferrer noopener">
                Pinned source
              </a>
            ) : (
              'Pinned source'
            )}
          </p>
          {row.main?.kind !== 'import' && (
            <button type="button" className="button small" disabled={off} onClick={importFile}>
              Import GGUF…
            </button>
          )}
          <button type="button" className="button small" disabled={off} onClick={() => void act(() => LocalTextApi.action(m.id, 'verify'))}>
            Verify
          </button>
          {confirming ? (
            <span role="alertdialog" aria-label="Delete text model">
              Delete {productName}’s copy of {m.display_name}? Modes that use it keep the assignment and will need it downloaded again.{' '}
              <button type="button" className="button small" onClick={() => setConfirming(false)}>
                Keep model
              </button>
              <button
                type="button"
                className="button small danger"
                disabled={off}
                onClick={() => void act(() => LocalTextApi.action(m.id, 'delete')).then(() => setConfirming(false))}
              >
                Confirm deletion
              </button>
            </span>
          ) : (
            <button type="button" className="button small danger" disabled={off} onClick={() => setConfirming(true)}>
              Delete text model
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function CloudSide({ rows, onOpenKeys }: { rows: CloudTextRow[] | null; onOpenKeys: (provider?: string) => void }) {
  if (!rows) return <p role="status">Loading cloud text providers…</p>;
  return rows.map((r) => (
    <div key={r.provider} className="setting-row stacked" role="group" aria-label={`${r.label} text model`}>
      <div className="setting-text">
        <strong>
          <ProviderLogo id={r.provider} /> {r.label}
        </strong>{' '}
        {r.pill ? (
          <>
            {r.stored && <span className="badge">Key stored</span>} <KeyPill state={r.pill} />
          </>
        ) : (
          <span className={`badge dot ${r.stored ? 'ok' : 'bad'}`}>{r.stored ? 'Key stored' : 'No key'}</span>
        )}
        {r.models && <p>{r.models}</p>}
        <p>{r.status}</p>
      </div>
      <div className="setting-control">
        <button type="button" className={`button small${r.stored ? '' : ' primary'}`} onClick={() => onOpenKeys(r.provider)}>
          {r.stored ? 'Manage key' : 'Set up key'}
        </button>
      </div>
    </div>
  ));
}
