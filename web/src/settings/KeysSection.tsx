// The cloud keys section: each provider's stored key, its check and its removal.
import { useEffect, useRef, useState } from 'react';
import { ExternalLink } from 'lucide-react';
import { callCommand, failureText } from '../bridge';
import { ModesApi } from '../service/apis';
import { SetupApi } from '../service/client';
import { SettingsGroup } from '../ui/blocks';
import { ProviderLabels } from '../ui/format';
import type { SettingsContext } from './context';
import { joinWithAnd, keyState, keyStored, keyUsers } from './engine';
import { ProviderLogo } from '../home/marks';
import { KeyPill, useKeyAutoCheck, useSetupReads } from './pieces';
import { useLoaded } from '../ui/loaded';
import { useSetupAction } from './setupAction';
import { Notes } from './desktopSections';

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function KeysSection(c: SettingsContext) {
  const { busy, error, setError, status, setStatus, run } = useSetupAction(c);
  const report = c.setup;
  const reads = useSetupReads(c.setSetup, () => 5000, true);
  const { value: modes } = useLoaded(ModesApi.settings);
  const [removing, setRemoving] = useState<string | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const focused = useRef<string | null>(null);
  // A failed automatic check is silent here: the key's own state says what is known.
  const checking = useKeyAutoCheck(report ? report.cloud : null, c.setSetup);
  const loaded = !!report;
  useEffect(() => {
    if (!c.keysFocus) focused.current = null;
    if (!loaded || !c.keysFocus || focused.current === c.keysFocus) return;
    focused.current = c.keysFocus;
    const row = list.current?.querySelector<HTMLElement>(`[data-provider="${CSS.escape(c.keysFocus)}"]`);
    row?.scrollIntoView({ block: 'nearest' });
    row?.querySelector<HTMLButtonElement>('.setting-control button:not(:disabled)')?.focus();
  }, [loaded, c.keysFocus]);
  const label = (p: string) => ProviderLabels[p] ?? p;
  const add = (provider: string) =>
    run(`prompt-${provider}`, async () => {
      const answer = await callCommand('credential_prompt', { provider });
      // The new key's state waits for its check, which is then the one check it gets.
      const read = await SetupApi.load();
      if (answer !== 'saved') return read;
      setStatus(`${label(provider)} key stored. Checking it with ${label(provider)}…`);
      const checked = await SetupApi.checkCloud(provider);
      setStatus(`${label(provider)} key stored.`);
      return checked;
    });
  const remove = (provider: string) =>
    run(
      `remove-${provider}`,
      () => callCommand('credential_remove', { provider }),
      undefined,
      () => `${label(provider)} key removed.`,
    ).then(() => setRemoving(null));
  const getKey = (provider: string) => {
    setError(null);
    callCommand('legal_open', { kind: `key-${provider}` }).catch((e) => setError(failureText(e, `The ${label(provider)} key page could not be opened.`)));
  };
  const t = c.settings.transcription;
  return (
    <>
      <p className="settings-note">
        Your own key for each cloud provider. One key serves transcription, text processing and cleanup. It is typed into a native dialog and kept in your
        system’s protected storage; it never passes through this window.
      </p>
      <SettingsGroup title="Providers">
        <div ref={list}>
          {!report && <p role="status">Loading provider keys…</p>}
          {report?.cloud
            .filter((entry) => entry.provider !== 'local')
            .map((entry) => {
              const p = entry.provider;
              const state = keyState(entry, busy === `check-${p}` || checking.has(p));
              const users = keyUsers(p, entry, t, modes);
              const stored = keyStored(entry);
              const idle = !!busy || !c.shell;
              return (
                <div
                  key={p}
                  className={`setting-row stacked${c.keysFocus === p ? ' selected' : ''}`}
                  role="group"
                  aria-label={`${label(p)} key`}
                  data-provider={p}
                >
                  <div className="setting-text">
                    <strong>
                      <ProviderLogo id={p} /> {label(p)}
                    </strong>{' '}
                    <KeyPill state={state} />
                    <p>
                      {entry.models.length > 0 ? 'Speech and text models' : 'Text models'}
                      {users.length > 0 ? (
                        <>
                          {' · Used by '}
                          <b>{users.join(', ')}</b>
                        </>
                      ) : (
                        ' · Not used yet'
                      )}
                    </p>
                    <p>{state.text}</p>
                    {!stored && users.length > 0 && (
                      <p className="settings-note alert" role="alert">
                        {label(p)} is chosen for {joinWithAnd(users)} but has no key.
                      </p>
                    )}
                    {removing === p && (
                      <div role="alertdialog" aria-label={`Remove the ${label(p)} key?`}>
                        <p>
                          Remove the {label(p)} key?{users.length > 0 ? ` ${capitalised(joinWithAnd(users))} will stop working until you add one again.` : ''}{' '}
                          Saved audio and transcripts stay.
                        </p>
                        <div className="dialog-actions">
                          <button type="button" className="button small" onClick={() => setRemoving(null)}>
                            Keep key
                          </button>
                          <button type="button" className="button small danger" disabled={!!busy} onClick={() => void remove(p)}>
                            Remove key
                          </button>
                        </div>
                      </div>
                    )}
                  </div>
                  <div className="setting-control">
                    <button type="button" className={`button small${stored ? '' : ' primary'}`} disabled={idle} onClick={() => void add(p)}>
                      {stored ? 'Replace key…' : 'Add key…'}
                    </button>
                    <button
                      type="button"
                      className="button small"
                      disabled={!!busy || checking.has(p) || !stored}
                      onClick={() => void run(`check-${p}`, () => SetupApi.checkCloud(p), 'That key could not be checked.')}
                    >
                      Check key
                    </button>
                    {entry.credential === 'protected_store' && (
                      <button type="button" className="button small danger" disabled={idle} onClick={() => setRemoving(p)}>
                        Remove key…
                      </button>
                    )}
                    {!stored && (
                      <button type="button" className="button small" onClick={() => getKey(p)}>
                        Get a key <ExternalLink size={12} aria-hidden="true" />
                      </button>
                    )}
                  </div>
                </div>
              );
            })}
        </div>
      </SettingsGroup>
      <Notes error={error ?? reads.error} status={status} />
      <p className="settings-note">
        Choose where keys are used in{' '}
        <button type="button" className="link" onClick={() => c.open('engine')}>
          Speech engine
        </button>
        ,{' '}
        <button type="button" className="link" onClick={() => c.open('text')}>
          Text models
        </button>{' '}
        and{' '}
        <button type="button" className="link" onClick={() => c.open('general')}>
          Transcript cleanup
        </button>
        .
      </p>
    </>
  );
}
