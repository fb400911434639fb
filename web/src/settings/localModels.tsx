// The local speech models: their rows, downloads and imports, reference runs and the advanced choices.
import { useState } from 'react';
import { callCommand, failureText, productName } from '../bridge';
import { SetupApi } from '../service/client';
import { SettingRow } from '../ui/blocks';
import { formatBytes } from '../ui/format';
import { LanguagePresets } from '../service/apis';
import {
  downloadLabel,
  listModels,
  precisionOf,
  transferShown,
  weightsProblem,
  weightsStatusText,
  type ModelFilters,
  type PrecisionFilter,
  type Report,
  type ReportModel,
  type SmokeTests,
} from './engine';
import type { SetupRun } from './setupAction';

export const languageLabel = (id: string) => LanguagePresets.find((p) => p.id === id)?.label ?? id;

export function LocalModels({
  report,
  language,
  saved,
  recommended,
  busy,
  run,
  onError,
  select,
}: {
  report: Report;
  language: string;
  saved: string;
  recommended?: string;
  busy: string | null;
  run: SetupRun;
  onError: (text: string) => void;
  select: (provider: string, model: string) => Promise<void>;
}) {
  const [filters, setFilters] = useState<ModelFilters>({ search: '', precision: 'any', languageOnly: true, language });
  const [showAvailable, setShowAvailable] = useState<boolean | null>(null);
  const [expanded, setExpanded] = useState<string | null>(null);
  const shown = { ...filters, language };
  const list = listModels(report.models, shown, recommended, formatBytes);
  const cpuOnly = report.runtime.execution?.requested === 'cpu';
  const ram = report.runtime.hardware?.available_ram_bytes;
  const openAvailable = showAvailable ?? (shown.search.trim() !== '' || shown.precision !== 'any' || list.installed.length === 0);
  const row = (m: ReportModel) => (
    <ModelRow
      key={m.id}
      m={m}
      language={language}
      inUse={!!m.selected && language === saved}
      tooBig={cpuOnly && typeof ram === 'number' && m.bytes > ram}
      recommended={m.id === recommended}
      busy={busy}
      run={run}
      onError={onError}
      select={select}
      expanded={expanded === m.id}
      onExpand={() => setExpanded(expanded === m.id ? null : m.id)}
    />
  );
  return (
    <>
      <div className="setting-row stacked">
        <label>
          <span className="sr-only">Find a model</span>
          <input
            type="search"
            className="field"
            placeholder="Name, family or size"
            value={filters.search}
            onChange={(e) => setFilters({ ...filters, search: e.target.value })}
          />
        </label>
        <label>
          Precision{' '}
          <select className="field" value={filters.precision} onChange={(e) => setFilters({ ...filters, precision: e.target.value as PrecisionFilter })}>
            <option value="any">Any</option>
            <option value="f16">Full (F16)</option>
            <option value="q8">Compressed (Q8)</option>
            <option value="q5">Compressed (Q5)</option>
          </select>
        </label>
        <label>
          <input type="checkbox" checked={filters.languageOnly} onChange={(e) => setFilters({ ...filters, languageOnly: e.target.checked })} /> Only models that
          support {languageLabel(language)}
        </label>
      </div>
      {list.installed.length + list.available.length === 0 && <p role="status">No models match these filters.</p>}
      {list.installed.length > 0 && <h4 className="settings-subtitle">Installed {list.installed.length}</h4>}
      {list.installed.map(row)}
      {list.available.length > 0 && (
        <h4 className="settings-subtitle">
          <button type="button" className="link" aria-expanded={openAvailable} onClick={() => setShowAvailable(!openAvailable)}>
            Available to download {list.available.length}
          </button>
        </h4>
      )}
      {openAvailable && list.available.map(row)}
      <p className="settings-note">
        Downloading a model does not switch to it, and loading one is not a measure of how well it hears you. Language quality is evaluated separately from
        successful loading.
      </p>
    </>
  );
}

function ModelRow({
  m,
  language,
  inUse,
  tooBig,
  recommended,
  busy,
  run,
  onError,
  select,
  expanded,
  onExpand,
}: {
  m: ReportModel;
  language: string;
  inUse: boolean;
  tooBig: boolean;
  recommended: boolean;
  busy: string | null;
  run: SetupRun;
  onError: (text: string) => void;
  select: (provider: string, model: string) => Promise<void>;
  expanded: boolean;
  onExpand: () => void;
}) {
  const [confirming, setConfirming] = useState(false);
  const state = m.weights.state;
  const working = state === 'downloading' || state === 'verifying';
  const speaks = m.input_languages.includes(language);
  const resumable = (state === 'not_installed' || state === 'failed') && (m.weights.resumable_bytes ?? 0) > 0;
  const facts = `${formatBytes(m.bytes)} · ${precisionOf(m).toUpperCase()} · ${m.input_languages.map(languageLabel).join(', ')}${m.source_name ? ` · from ${m.source_name}` : ''}${m.license ? ` · ${m.license}` : ''}`;
  // The section is busy with this model's import until it ends; only its cancel stays open, and
  // goes to the service at once.
  const importing = busy === `import-${m.id}`;
  const transfer = state === 'downloading' ? transferShown(m.weights, m.bytes, importing) : null;
  const cancel = () =>
    importing
      ? void SetupApi.modelAction(m.id, 'cancel').catch((e) => onError(failureText(e, 'That action did not complete.')))
      : void run('cancel', () => SetupApi.modelAction(m.id, 'cancel'));
  return (
    <div className={`setting-row stacked${m.selected ? ' selected' : ''}`} aria-label={m.display_name} role="group">
      <div className="setting-text">
        <strong>
          <button type="button" className="link" aria-expanded={expanded} onClick={onExpand}>
            {m.display_name}
          </button>
        </strong>{' '}
        {m.loaded && <span className="badge dot ok">Loaded</span>} {m.selected && <span className="badge">Selected</span>}{' '}
        {recommended && !m.selected && <span className="badge">Recommended</span>}
        <p>{facts}</p>
        {m.metadata?.attribution && <p>{m.metadata.attribution}</p>}
        {(working || state === 'failed' || resumable || expanded) && <p>{weightsStatusText(m, importing)}</p>}
        {transfer && transfer.progress !== null && (
          <progress max={100} value={transfer.progress} aria-label={`${m.display_name} ${importing ? 'import' : 'download'}`} />
        )}
        {state === 'failed' && (
          <p className="settings-note alert" role="alert">
            {weightsProblem(m.weights.error)}
          </p>
        )}
        {m.compatibility_issue && (
          <p className="settings-note alert" role="alert">
            {m.compatibility_issue}
          </p>
        )}
        {tooBig && <p>The weights exceed currently available RAM. CPU loading may be slow or fail; the runtime also needs working memory.</p>}
        {!speaks && <p>Does not support {languageLabel(language)}, so it cannot be selected while you dictate in that language.</p>}
      </div>
      <div className="setting-control">
        {transfer && (
          <button type="button" className="button small" disabled={!!busy && !importing} onClick={cancel}>
            {transfer.cancel}
          </button>
        )}
        {state === 'verifying' && <span className="badge">Verifying…</span>}
        {(state === 'not_installed' || state === 'failed') && (
          <button type="button" className="button small" disabled={!!busy} onClick={() => void run('download', () => SetupApi.modelAction(m.id, 'download'))}>
            {downloadLabel(m)}
          </button>
        )}
        {state === 'installed' &&
          (inUse ? (
            <span className="badge">In use</span>
          ) : (
            <button
              type="button"
              className="button small primary"
              disabled={!!busy || !!m.compatibility_issue || !speaks}
              onClick={() => void select('local', m.id)}
            >
              Use this model
            </button>
          ))}
      </div>
      {expanded && (
        <div className="setting-text">
          {m.notes && <p>{m.notes}</p>}
          <p>
            {formatBytes(m.bytes)}
            {m.source_name ? ` from ${m.source_name}` : ''} · SHA-256 {(m.sha256 ?? '').slice(0, 12)}… {m.license ? `· ${m.license}` : ''}
          </p>
          {m.smoke_tests && <SmokeTestsTable tests={m.smoke_tests} />}
          <button
            type="button"
            className="button small"
            disabled={!!busy || working}
            onClick={() => void run('verify', () => SetupApi.modelAction(m.id, 'verify'))}
          >
            {state === 'installed' ? 'Verify again' : 'Verify imported file'}
          </button>
          {state !== 'installed' && (
            <button
              type="button"
              className="button small"
              disabled={!!busy || working}
              onClick={() =>
                void run(
                  `import-${m.id}`,
                  () => callCommand('import_model', { model: m.id }),
                  'The weights file could not be imported.',
                  (r) => importedText(r, m.id),
                )
              }
            >
              Import weights file…
            </button>
          )}
          {(state === 'installed' || state === 'failed' || resumable) &&
            (confirming ? (
              <span role="alertdialog" aria-label="Delete model files">
                Delete {productName}’s copy of {m.display_name} and any partial download? Saved recordings, transcripts and your original import file are kept.
                A selected model stays selected and will need downloading again.{' '}
                <button type="button" className="button small" onClick={() => setConfirming(false)}>
                  Keep model
                </button>
                <button
                  type="button"
                  className="button small danger"
                  disabled={!!busy}
                  onClick={() => void run('delete', () => SetupApi.modelAction(m.id, 'delete')).then(() => setConfirming(false))}
                >
                  Confirm deletion
                </button>
              </span>
            ) : (
              <button type="button" className="button small danger" disabled={!!busy || working} onClick={() => setConfirming(true)}>
                Delete model files
              </button>
            ))}
          {state === 'not_installed' && (
            <p>
              Already have the weights? Import copies your file, checks its size and SHA-256 against the catalog, refuses anything that does not match, and
              stores it as {m.file_name ?? m.id}.
            </p>
          )}
        </div>
      )}
    </div>
  );
}

function SmokeTestsTable({ tests }: { tests: SmokeTests }) {
  return (
    <details>
      <summary>Reference sample tests</summary>
      <p>
        {tests.host} · {tests.date}
      </p>
      <p>{tests.scope}. Test your own dictation before choosing a model for accuracy.</p>
      <p>Word errors include added, missing, and replaced words.</p>
      <table>
        <thead>
          <tr>
            <th>Language</th>
            <th>Processor</th>
            <th>Time</th>
            <th>Word errors / reference words</th>
          </tr>
        </thead>
        <tbody>
          {tests.tests.map((t) => (
            <tr key={`${t.sample}-${t.language}-${t.backend}`}>
              <td>{languageLabel(t.language)}</td>
              <td>{t.backend === 'cpu' ? 'CPU' : 'GPU (Vulkan)'}</td>
              <td>{(t.elapsed_ms / 1000).toFixed(1)} s</td>
              <td>
                {t.word_errors} / {t.reference_words}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </details>
  );
}

// A cancelled file dialog also answers nothing, so the message waits for the weights to be there.
export const importedText = (r: Report, id: string) =>
  r.models.find((m) => m.id === id)?.weights.state === 'installed' ? 'Import finished. Verify the file to confirm its checksum.' : '';

export function EngineAdvanced({ report, busy, run }: { report: Report; busy: string | null; run: SetupRun }) {
  const { execution, hardware, models_dir } = report.runtime;
  const gib = (b: number) => (b / 2 ** 30).toFixed(1);
  return (
    <details className="settings-group">
      <summary>Advanced</summary>
      <div className="settings-card">
        {execution && (
          <SettingRow
            title="Processor for speech recognition"
            detail={`Automatic keeps the same model if GPU startup or execution fails. CPU and GPU modes require their respective runtimes. CPU runtime: ${execution.cpu_available === false ? 'missing' : 'installed'}. GPU runtime: ${execution.gpu_available ? 'installed' : 'missing'}. A runtime file does not prove device readiness.`}
          >
            <select
              aria-label="Processor for speech recognition"
              value={execution.requested ?? 'automatic'}
              disabled={!!busy || !!report.runtime.external_server}
              onChange={(e) => void run('execution', () => SetupApi.saveExecution(e.target.value as 'automatic' | 'cpu' | 'gpu'))}
            >
              <option value="automatic">Automatic (GPU, then CPU)</option>
              <option value="cpu">CPU</option>
              <option value="gpu">GPU (Vulkan required)</option>
            </select>
          </SettingRow>
        )}
        <SettingRow
          title="This computer"
          detail={
            hardware?.cpu_threads
              ? `${hardware.architecture ?? ''} · ${hardware.cpu_threads} CPU threads${hardware.available_ram_bytes ? ` · ${gib(hardware.available_ram_bytes)} GiB RAM currently available` : ''}`
              : 'Hardware details are unavailable on this platform.'
          }
        />
        {models_dir && <SettingRow title="Models folder" detail={<>Where verified weights are kept on this server. {models_dir}</>} />}
      </div>
    </details>
  );
}
