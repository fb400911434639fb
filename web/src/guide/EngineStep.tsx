// The guide's engine step: a local model to download or a cloud key to add, and the choice saved.
import { useEffect, useState } from 'react';
import { callCommand, failureText, productName } from '../bridge';
import { readOrNothing } from '../decode';
import { SetupApi, setupReport, type PageSettings } from '../service/client';
import { formatBytes, ProviderLabels } from '../ui/format';
import { useReveal } from '../ui/reveal';
import { downloadLabel, engineReady, hasKey, keyState, recommendModel, weightsProblem, workerStatus, type ReportModel } from '../settings/engine';
import { KeyPill, useKeyAutoCheck, useSetupReport } from '../settings/pieces';
import { orList, otherSizes } from './logic';

function ModelCard({
  model,
  reason,
  suggested,
  busy,
  act,
}: {
  model: ReportModel;
  reason: string;
  suggested: boolean;
  busy: boolean;
  act: (step: () => Promise<unknown>, selected?: boolean) => void;
}) {
  const w = model.weights;
  const precision = (model.metadata?.precision ?? 'f16').toUpperCase();
  return (
    <section className="guide-card" aria-label={model.display_name}>
      <h2>
        {model.display_name} {suggested && <span className="badge">Suggested</span>} {w.state === 'installed' && <span className="badge">Installed</span>}
      </h2>
      {model.notes && <p>{model.notes}</p>}
      <p>
        {[formatBytes(model.bytes), precision, model.input_languages.join(', '), model.license].filter(Boolean).join(' · ') + (reason ? ` · ${reason}` : '')}
      </p>
      {model.source_name && <p>From {model.source_name}, checked against its published SHA-256 before it is ever loaded.</p>}
      {w.state === 'downloading' && (
        <>
          <progress max={100} value={Math.min(100, Math.round(((w.downloaded_bytes ?? 0) / Math.max(1, w.total_bytes ?? model.bytes)) * 100))} />
          <p>
            Downloading {formatBytes(w.downloaded_bytes ?? 0)} of {formatBytes(w.total_bytes ?? model.bytes)}. You can leave this screen open.
          </p>
        </>
      )}
      {w.state === 'verifying' && (
        <>
          <progress />
          <p>Checking the downloaded file against its published checksum…</p>
        </>
      )}
      {w.state === 'failed' && <p role="alert">{weightsProblem(w.error)}</p>}
      <div className="guide-actions">
        {(w.state === 'not_installed' || w.state === 'failed') && (
          <button type="button" className="button primary" disabled={busy} onClick={() => act(() => SetupApi.modelAction(model.id, 'download'))}>
            {downloadLabel(model)}
          </button>
        )}
        {w.state === 'downloading' && (
          <button type="button" className="button" disabled={busy} onClick={() => act(() => SetupApi.modelAction(model.id, 'cancel'))}>
            Cancel download
          </button>
        )}
        {w.state === 'installed' && !model.selected && (
          <button type="button" className="button primary" disabled={busy} onClick={() => act(() => Promise.resolve(), true)}>
            Use this model
          </button>
        )}
        {w.state === 'installed' && model.selected && <span className="badge">Selected</span>}
      </div>
    </section>
  );
}

// Rejects with the service's sentence when the save is refused.
export function Engine({
  setup,
  settings,
  onSettings,
}: {
  setup: ReturnType<typeof useSetupReport>;
  settings: PageSettings;
  onSettings: (s: PageSettings) => Promise<void>;
}) {
  const { report, error: loadError, reload, apply } = setup;
  const [side, setSide] = useState<'local' | 'cloud' | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [pick, setPick] = useState<string | null>(null);
  const [picks, setPicks] = useState<Record<string, string>>({});
  const language = settings.transcription.input_language;
  const readyShown = useReveal<HTMLParagraphElement>(report && engineReady(report) ? `${side}|${report.settings.transcription.selection.model}` : null);
  const errorShown = useReveal<HTMLParagraphElement>(error);
  // A stored key that was never tested is tested once on its own when the providers show.
  const checking = useKeyAutoCheck(report && side === 'cloud' ? report.cloud.filter((c) => c.models.length > 0) : null, apply, setError);
  useEffect(() => setPick(null), [language]);
  useEffect(() => {
    if (report && !report.first_run && side === null) setSide(report.settings.transcription.selection.provider === 'local' ? 'local' : 'cloud');
  }, [report, side]);

  const select = async (provider: string, model: string) => {
    const next = structuredClone(settings);
    next.transcription.selection = { provider, model };
    await onSettings(next);
  };
  const act = async (step: () => Promise<unknown>, fallback = 'That action did not complete.') => {
    setBusy(true);
    setError(null);
    try {
      const report = readOrNothing(setupReport, await step());
      if (report) apply(report);
      else reload();
    } catch (e) {
      setError(failureText(e, fallback));
    }
    setBusy(false);
  };

  if (!report)
    return loadError ? (
      <div role="alert">
        {loadError}{' '}
        <button type="button" className="button small" onClick={reload}>
          Try again
        </button>
      </div>
    ) : (
      <p role="status">Reading what this computer can run…</p>
    );
  const hw = report.runtime.hardware;
  const hardware = hw?.cpu_threads
    ? ` This machine reports ${hw.cpu_threads} CPU threads${typeof hw.available_ram_bytes === 'number' ? ` and ${(hw.available_ram_bytes / 2 ** 30).toFixed(1)} GiB free RAM` : ''}.`
    : '';
  const recommendation = recommendModel(report.models, report.runtime, language);
  const shown = report.models.find((m) => m.id === pick) ?? recommendation?.best ?? null;
  const others = recommendation && shown ? otherSizes([recommendation.best, recommendation.lighter, recommendation.stronger], shown.id) : [];
  const name = (id: string) => report.models.find((m) => m.id === id)?.display_name ?? id;
  const ready = engineReady(report);
  const providers = report.cloud.filter((c) => c.models.length > 0);
  const modelOf = (c: (typeof providers)[number]) => picks[c.provider] ?? (c.selected ? report.settings.transcription.selection.model : c.models[0]);
  const selected = report.settings.transcription.selection;
  // Choosing this PC selects the local engine, so no audio leaves it from then on: the model shown
  // when it is installed, else another installed one, else the one shown (to download). A look at
  // the cloud changes nothing until its provider is chosen with its own button.
  const chooseLocal = () => {
    setSide('local');
    if (selected.provider === 'local' || busy) return;
    const installed = (m: ReportModel | null | undefined) => m?.weights.state === 'installed';
    const model = installed(shown) ? shown : (report.models.find(installed) ?? shown ?? report.models[0]);
    if (model) void act(() => select('local', model.id));
  };
  // The ready line speaks of the side shown only: the other side's engine is not what was chosen.
  const readyHere = ready && side !== null && (side === 'local') === (selected.provider === 'local');
  return (
    <>
      <h1 tabIndex={-1}>Choose what does the transcribing</h1>
      <p>
        Pick one. A local model runs on this PC and needs a one-time download; a cloud provider needs a key and sends your audio through {productName}’s backend
        to that company. You can add the other one later in Settings → Speech engine.
      </p>
      <div className="guide-options">
        <button type="button" className="guide-option" aria-pressed={side === 'local'} onClick={chooseLocal}>
          <strong>Run on this PC</strong>
          <span>Nothing leaves the computer. One download now, then it works offline.{hardware}</span>
        </button>
        <button type="button" className="guide-option" aria-pressed={side === 'cloud'} onClick={() => setSide('cloud')}>
          <strong>Use a cloud provider</strong>
          <span>
            No download and no GPU needed. Audio is sent to{' '}
            {providers.length ? orList(providers.map((c) => ProviderLabels[c.provider] ?? c.provider)) : 'the provider you choose'}, and you need an API key of
            your own. Keys are stored in protected storage for this user, never by this window.
          </span>
        </button>
      </div>
      {side === 'local' &&
        (!shown ? (
          <p>No model in this catalog supports the selected speech language on this computer. Choose another language, or open Settings → Speech engine.</p>
        ) : (
          <>
            <ModelCard
              model={shown}
              reason={pick ? 'Chosen by you.' : (recommendation?.reason ?? '')}
              suggested={shown.id === recommendation?.best.id}
              busy={busy}
              act={(step, use) => void act(use ? () => select('local', shown.id) : step)}
            />
            {others.length > 0 && (
              <div className="guide-actions" role="group" aria-label="Other sizes:">
                Other sizes:
                {others.map((m) => (
                  <button key={m.id} type="button" className="button small" onClick={() => setPick(m.id)}>
                    {m.display_name} · {(m.metadata?.precision ?? 'f16').toUpperCase()} · {formatBytes(m.bytes)}
                  </button>
                ))}
              </div>
            )}
            <p role="status">{workerStatus(report.runtime, name)}</p>
            {report.runtime.worker.state === 'failed' && (
              <button type="button" className="button small" disabled={busy} onClick={() => void act(() => SetupApi.runtimeAction('retry'))}>
                Retry loading
              </button>
            )}
            <p>The full library, imports and CPU/GPU choice live in Settings → Speech engine.</p>
          </>
        ))}
      {side === 'cloud' && (
        <section className="guide-card" aria-label="Provider key">
          <h2>Provider key</h2>
          <p>
            The key is typed into a system dialog and stored for your account only. It never reaches this page, and there is no route that would let this page
            send one.
          </p>
          {providers.map((c) => {
            const label = ProviderLabels[c.provider] ?? c.provider;
            const model = modelOf(c);
            const state = keyState(c, busy || checking.has(c.provider));
            return (
              <div key={c.provider} className="guide-provider" role="group" aria-label={label}>
                <strong>{label}</strong> <KeyPill state={state} />
                <select className="field" aria-label={`${label} model`} value={model} onChange={(e) => setPicks({ ...picks, [c.provider]: e.target.value })}>
                  {c.models.map((m) => (
                    <option key={m}>{m}</option>
                  ))}
                </select>
                <button
                  type="button"
                  className="button small"
                  disabled={busy}
                  onClick={() => void act(() => callCommand('credential_prompt', { provider: c.provider }))}
                >
                  {hasKey(c) ? 'Replace key…' : 'Add key…'}
                </button>
                <button
                  type="button"
                  className="button small"
                  disabled={busy || !hasKey(c) || checking.has(c.provider)}
                  onClick={() => void act(() => SetupApi.checkCloud(c.provider), 'That key could not be checked.')}
                >
                  Check key
                </button>
                <button type="button" className="button small primary" disabled={busy || !hasKey(c)} onClick={() => void act(() => select(c.provider, model))}>
                  Use {label}
                </button>
                <p>
                  {state.text}
                  {hasKey(c) && !c.verified ? ' The next step is its first real dictation.' : ''}
                </p>
              </div>
            );
          })}
        </section>
      )}
      {readyHere && (
        <p ref={readyShown} role="status">
          Ready: {selected.model}. The next screens teach the shortcut and try it for real.
        </p>
      )}
      {error && (
        <p ref={errorShown} role="alert">
          {error}
        </p>
      )}
    </>
  );
}
