// The speech engine section: the local or cloud side, the model and language choice.
import { useEffect, useState } from 'react';
import { failureText, productName } from '../bridge';
import { applyLanguagePreset, LanguagePresets } from '../service/apis';
import { findModelCapability, SetupApi } from '../service/client';
import { SegmentedChoice, SettingRow, SettingsGroup } from '../ui/blocks';
import { ProviderLabels } from '../ui/format';
import type { SettingsContext } from './context';
import {
  backendLabel,
  hasKey,
  keyState,
  selectionIssue,
  setupMoving,
  workerChip,
  workerProblems,
  workerStatusText,
  recommendModel,
  type CloudEntry,
  type Report,
} from './engine';
import { KeyPill, SideChoice, useKeyAutoCheck, useSetupReads } from './pieces';
import { useSetupAction } from './setupAction';
import { EngineAdvanced, LocalModels, languageLabel } from './localModels';
import { Notes } from './desktopSections';

export function EngineSection(c: SettingsContext) {
  const { busy, error, setError, status, run } = useSetupAction(c);
  const report: Report | null = c.setup;
  // An import moves too: its copy shows in the report as a download, read again from when it starts.
  const importing = busy?.startsWith('import-') ?? false;
  const loading = useSetupReads(c.setSetup, (r) => (setupMoving(r) || importing ? 2000 : 10_000), false);
  const { retry } = loading;
  useEffect(() => {
    if (importing) retry();
  }, [importing, retry]);
  const [side, setSide] = useState<'local' | 'cloud' | null>(null);
  // A language the saved model cannot serve waits here until a model is chosen with it.
  const [pending, setPending] = useState<string | null>(null);
  const selection = report?.settings.transcription.selection;
  const shownSide = side ?? (selection?.provider === 'local' ? 'local' : 'cloud');
  // The cloud side lists every provider with speech models; the local side only the saved choice.
  const listed = report ? report.cloud.filter((x) => (shownSide === 'cloud' ? x.models.length > 0 : x.provider === selection?.provider)) : null;
  const checking = useKeyAutoCheck(listed, c.setSetup, setError);
  if (loading.error)
    return (
      <div className="settings-note alert" role="alert">
        <strong>Transcription setup could not be loaded</strong>
        <p>{loading.error}</p>
        <p>Recording still works and keeps your audio.</p>
        <button type="button" className="button small" onClick={loading.retry}>
          Retry loading
        </button>
      </div>
    );
  if (!report || !selection)
    return (
      <SettingsGroup title="Transcription setup">
        <SettingRow title="Loading" detail={<span role="status">Loading transcription setup…</span>} />
      </SettingsGroup>
    );
  const saved = c.settings.transcription.input_language;
  const language = pending ?? saved;
  const recommended = recommendModel(report.models, report.runtime, language)?.best.id;
  const name = (id: string) => report.models.find((m) => m.id === id)?.display_name ?? id;
  const select = (provider: string, model: string) => {
    const next = applyLanguagePreset(c.settings, language);
    next.transcription.selection = { provider, model };
    const issue = selectionIssue(next.transcription, report.models);
    if (issue) {
      setError(issue);
      return Promise.resolve();
    }
    return run(
      'select',
      async () => {
        await c.onSettings(next);
        setPending(null);
      },
      undefined,
      () => `Saved. ${productName} reuses this choice on the next launch.`,
    );
  };
  const chooseLanguage = (id: string) => {
    const next = applyLanguagePreset(c.settings, id);
    setError(null);
    if (id !== saved && selectionIssue(next.transcription, report.models)) {
      setPending(id);
      return;
    }
    setPending(null);
    if (id !== saved) c.onSettings(next).catch((e: unknown) => setError(failureText(e, 'The speech language was not saved.')));
  };
  const ownIssue = selectionIssue(c.settings.transcription, report.models);
  const languageIssue = ownIssue ? `${ownIssue} Choose a compatible model or change the speech language.` : c.capabilityIssue;
  const cloudEntry = report.cloud.find((x) => x.provider === selection.provider);
  const local = selection.provider === 'local';
  const loadedModel = report.models.find((m) => m.id === selection.model);
  return (
    <>
      {report.first_run && (
        <p className="settings-note">
          <span className="badge">First run</span> Choose how {productName} transcribes. Recording already works and keeps your audio; transcription starts once
          a model is ready.
        </p>
      )}
      <SettingsGroup title="Active engine" note={languageIssue} tone={languageIssue ? 'alert' : undefined}>
        <SettingRow
          title={local ? name(selection.model) : selection.model}
          detail={
            <>
              {local ? workerStatusText(report.runtime, name) : cloudEntry ? keyState(cloudEntry, checking.has(cloudEntry.provider)).text : undefined}
              {local &&
                workerProblems(report.runtime).map((text) => (
                  <span key={text} className="settings-note alert" role="alert">
                    {' '}
                    {text}
                  </span>
                ))}
            </>
          }
        >
          {local ? (
            <>
              <span className="badge">Local</span>
              {loadedModel?.loaded && report.runtime.worker.backend && <span className="badge">{backendLabel(report.runtime.worker.backend)}</span>}
              <span className={`badge dot ${workerChip(report.runtime.worker.state).tone}`}>{workerChip(report.runtime.worker.state).label}</span>
            </>
          ) : (
            <>
              <span className="badge">{ProviderLabels[selection.provider] ?? selection.provider}</span>
              <span className="badge">Cloud</span>
              {cloudEntry && <KeyPill state={keyState(cloudEntry, checking.has(cloudEntry.provider))} />}
            </>
          )}
          {local && report.runtime.worker.state === 'ready' && (
            <button type="button" className="button small" disabled={!!busy} onClick={() => void run('stop', () => SetupApi.runtimeAction('stop'))}>
              Unload model
            </button>
          )}
          {local && (['failed', 'missing_weights'].includes(report.runtime.worker.state) || (report.runtime.worker.state === 'idle' && !report.first_run)) && (
            <button type="button" className="button small" disabled={!!busy} onClick={() => void run('retry', () => SetupApi.runtimeAction('retry'))}>
              Retry loading model
            </button>
          )}
        </SettingRow>
        <SettingRow
          title="I dictate in"
          stacked
          detail={
            pending
              ? `Still transcribing in ${languageLabel(saved)}. ${languageLabel(pending)} needs a model that supports it — pick one below and both are saved together.`
              : LanguagePresets.find((p) => p.id === language)?.description
          }
        >
          <SegmentedChoice
            label="Speech language"
            value={language}
            disabled={c.settingsDisabled}
            options={LanguagePresets.map((p) => ({ id: p.id, label: p.label }))}
            onChange={chooseLanguage}
          />
        </SettingRow>
      </SettingsGroup>
      <SettingsGroup title="Change engine">
        <SideChoice title="Where transcription runs" value={shownSide} onChange={setSide} />
        {shownSide === 'local' ? (
          <LocalModels report={report} language={language} saved={saved} recommended={recommended} busy={busy} run={run} onError={setError} select={select} />
        ) : (
          <>
            {report.cloud
              .filter((x) => x.models.length > 0)
              .map((x) => (
                <CloudRow
                  key={x.provider}
                  entry={x}
                  saved={selection}
                  language={language}
                  checking={checking.has(x.provider)}
                  busy={busy}
                  select={select}
                  openKeys={c.openKeys}
                />
              ))}
            <p className="settings-note">
              Audio is sent through your {productName} backend to the provider. Keys are added, checked and removed in Settings › API keys, and stay in the
              native protected store or the server environment.
            </p>
          </>
        )}
      </SettingsGroup>
      <EngineAdvanced report={report} busy={busy} run={run} />
      <Notes error={error} status={status} />
    </>
  );
}

function CloudRow({
  entry,
  saved,
  language,
  checking,
  busy,
  select,
  openKeys,
}: {
  entry: CloudEntry;
  saved: { provider: string; model: string };
  language: string;
  checking: boolean;
  busy: string | null;
  select: (provider: string, model: string) => Promise<void>;
  openKeys: (provider?: string) => void;
}) {
  const label = ProviderLabels[entry.provider] ?? entry.provider;
  const [model, setModel] = useState(saved.provider === entry.provider && entry.models.includes(saved.model) ? saved.model : entry.models[0]);
  const state = keyState(entry, checking);
  const speaks = findModelCapability({ provider: entry.provider, model })?.input_languages.includes(language) ?? true;
  return (
    <div className={`setting-row stacked${entry.selected ? ' selected' : ''}`} role="group" aria-label={label}>
      <div className="setting-text">
        <strong>{label}</strong> {hasKey(entry) && <span className="badge">Key stored</span>} <KeyPill state={state} />{' '}
        {entry.selected && <span className="badge">Selected</span>}
        <p>{state.text}</p>
        {!speaks && (
          <p>
            {label} does not support {languageLabel(language)} for {model}, so it cannot be selected while you dictate in that language.
          </p>
        )}
      </div>
      <div className="setting-control">
        <select className="field" aria-label={`${label} model`} value={model} onChange={(e) => setModel(e.target.value)}>
          {entry.models.map((m) => (
            <option key={m} value={m}>
              {m}
            </option>
          ))}
        </select>
        <button type="button" className={`button small${hasKey(entry) ? '' : ' primary'}`} onClick={() => openKeys(entry.provider)}>
          {hasKey(entry) ? 'Manage key' : 'Set up key'}
        </button>
        <button
          type="button"
          className="button small primary"
          disabled={!!busy || !hasKey(entry) || !speaks}
          onClick={() => void select(entry.provider, model)}
        >
          Use {label}
        </button>
      </div>
    </div>
  );
}
