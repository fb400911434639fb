// The guide's last step: start at sign-in, the optional account, and where everything lives.
import { useEffect, useState } from 'react';
import type { LucideIcon } from 'lucide-react';
import { BookA, Check, Cloud, Cpu, HardDriveDownload, Keyboard, Mic, Palette, PanelBottom, Power, SlidersVertical, Undo2 } from 'lucide-react';
import { callCommand, productName, subscribe } from '../bridge';
import type { SystemSettings } from '../replies';
import { Switch } from '../ui/blocks';
import { KeyCaps } from '../shortcuts/capture';
import { useAccount } from '../settings/accountState';
import { firstDictationLine, quotedText, signedInText, type AccountUse } from './logic';

type Place = [LucideIcon, string, string, string];
const map: Place[] = [
  [Keyboard, 'Record and cancel', 'Hold or press to dictate anywhere; cancel drops a dictation without transcribing it.', 'Settings → Shortcuts & pasting'],
  [Cpu, 'Models and keys', 'The whole local library, imports, CPU or GPU, and provider keys.', 'Settings → Speech engine'],
  [
    SlidersVertical,
    'Dictation modes',
    'Regular types what you said. Super rewrites it. Command acts on what you had selected. Each can have its own shortcut.',
    'Settings → Modes',
  ],
  [BookA, 'Dictionary', 'Names the model keeps mishearing, corrections it should always make, and short phrases that expand.', 'Dictionary'],
  [PanelBottom, 'Floating panel', 'The strip with your level and stage while you dictate. Move it, shrink it or turn it off.', 'Settings → Floating panel'],
  [Mic, 'Microphone and sounds', 'Which device records, and the start and stop sounds.', 'Settings → Microphone & sound'],
  [Palette, 'Themes', 'Repaints the whole window, including the floating panel.', 'Settings → Appearance'],
  [HardDriveDownload, 'Your recordings', 'Every dictation with its audio and every transcription attempt, searchable and retryable.', 'Home'],
  [Cloud, 'Updates', 'Check for and install signed updates.', 'Settings → About & updates'],
  [
    Power,
    'Closing and quitting',
    `Closing the window keeps ${productName} running in the tray so the shortcut still works. Quit stops it properly.`,
    'Tray menu, or Settings → General',
  ],
];
// Where the desktop shows no tray, the window is only minimised.
const closingWithoutTray: Place = [
  Power,
  'Closing and quitting',
  `Closing the window minimises it and keeps ${productName} running, so the shortcut still works. Quit stops it properly.`,
  'Settings → General',
];

// What the signed-in account syncs from this PC (a replayed guide may find sync on), read again
// on every sync event; none until read.
function useAccountUse(generation: number | null): AccountUse | null {
  const [use, setUse] = useState<AccountUse | null>(null);
  useEffect(() => {
    setUse(null);
    if (generation === null) return;
    let live = true;
    const read = () =>
      void Promise.all([callCommand('portable_status'), callCommand('transcript_status')]).then(
        ([portable, history]) => live && setUse({ categories: portable.sync?.joined ?? [], transcripts: history?.joined ?? false }),
        () => {},
      );
    read();
    const stop = subscribe('quorin-sync', read);
    return () => {
      live = false;
      stop();
    };
  }, [generation]);
  return use;
}

// Shown only where sign-in is set up; an account is never needed to finish.
function GuideAccountCard({ onFinish }: { onFinish: () => void }) {
  const { model, busy, signIn, cancel } = useAccount();
  const s = model.snapshot;
  const signedIn = s?.state === 'signed_in';
  const use = useAccountUse(signedIn ? s.generation : null);
  if (!s || s.availability !== 'ready') return null;
  const text = signedIn
    ? signedInText(s.display?.name || s.display?.email || 'your Google account', use)
    : s.state === 'signing_in'
      ? 'Finish in the browser tab that opened. Dictation already works while you wait.'
      : `${productName} works fully without an account. Signing in with Google uploads nothing; backup and sync will be a separate choice. You can sign in later from Settings → Account & sync.`;
  return (
    <section className="guide-card" aria-label="Google account">
      <h2>
        Google account <span className="badge">Optional</span>
      </h2>
      <p>{text}</p>
      {!signedIn && (
        <div className="guide-actions">
          {s.state === 'signing_in' ? (
            <button type="button" className="button small" disabled={busy || !s.attemptId} onClick={() => s.attemptId && void cancel(s.attemptId)}>
              Cancel sign-in
            </button>
          ) : (
            <button type="button" className="button small" disabled={busy} onClick={() => void signIn()}>
              Sign in with Google
            </button>
          )}
          <button type="button" className="button small" onClick={onFinish}>
            Continue without an account
          </button>
        </div>
      )}
      {model.notice && <p role={model.notice.tone === 'alert' ? 'alert' : 'status'}>{model.notice.text}</p>}
    </section>
  );
}

export function Ready({
  engine,
  chord,
  bound,
  tray,
  first,
  onFinish,
}: {
  engine: string;
  // The recording shortcut as shown; none where the desktop runs the commands on its own (`bound`).
  chord: string | null;
  bound: boolean;
  tray: boolean;
  first: { text: string; ms: number | null } | null;
  onFinish: () => void;
}) {
  const [system, setSystem] = useState<SystemSettings | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const read = () => void callCommand('system_settings_get').then(setSystem, () => setError('Application settings could not be read.'));
    read();
    window.addEventListener('focus', read);
    return () => window.removeEventListener('focus', read);
  }, []);
  const toggle = async (on: boolean) => {
    if (!system) return;
    setSaving(true);
    setError(null);
    await callCommand('system_settings_save', { settings: { ...system, launch_at_login: on }, changed: 'launch_at_login' }).catch((e) =>
      setError(typeof e === 'string' ? e : 'That setting could not be saved.'),
    );
    await callCommand('system_settings_get').then(setSystem, () => {});
    setSaving(false);
  };
  return (
    <>
      <h1 tabIndex={-1}>You are set up</h1>
      <p>
        {bound ? 'Once added in your desktop’s keyboard settings, your shortcut' : chord ? <KeyCaps chord={chord} /> : 'Your shortcut'} dictates into any
        application, using {engine}. Here is where everything else lives.
      </p>
      {first && (
        <section className="guide-card" aria-label="Your first dictation">
          <Check size={16} aria-hidden="true" /> <q>{quotedText(first.text).slice(1, -1)}</q>
          <p>{firstDictationLine(first.ms)} It is kept on Home with its audio.</p>
        </section>
      )}
      <section className="guide-card" aria-label={`Start ${productName} when I sign in`}>
        <h2>
          Start {productName} when I sign in <span className="badge">Recommended</span>
        </h2>
        <p>
          {tray
            ? `${productName} starts hidden in the tray, so the shortcut works the moment you log in without you having to think about it.`
            : `${productName} starts when you log in, its window opening behind the others (this desktop shows no tray), so the shortcut works without you having to think about it.`}{' '}
          This adds a per-user autostart entry you can remove here or from your desktop’s own list of startup applications.
        </p>
        <Switch
          label={`Start ${productName} when I sign in`}
          on={system?.launch_at_login ?? false}
          disabled={!system || saving}
          onChange={(on) => void toggle(on)}
        />
      </section>
      <GuideAccountCard onFinish={onFinish} />
      <section className="guide-card" aria-label="Where everything is">
        <h2>Where everything is</h2>
        <p>All of it is optional. {productName} works with what you have already set.</p>
        <ul className="guide-map">
          {(tray ? map : [...map.slice(0, -1), closingWithoutTray]).map(([Icon, title, detail, where]) => (
            <li key={title}>
              <Icon size={16} aria-hidden="true" />
              <div>
                <strong>{title}</strong>
                <p>{detail}</p>
                <small>{where}</small>
              </div>
            </li>
          ))}
        </ul>
      </section>
      <p className="guide-foot">
        <Undo2 size={14} aria-hidden="true" /> This guide can be reopened any time from Settings → General.
      </p>
      {error && <p role="alert">{error}</p>}
    </>
  );
}
