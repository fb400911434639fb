// The settings' about section: the product, the update card, legal and support links and the
// installed licence notices.
import { useEffect, useState } from 'react';
import { AlertCircle, CheckCircle2, ChevronLeft, Download, RefreshCw } from 'lucide-react';
import { callCommand, failureText } from '../bridge';
import type { Notice } from '../replies';
import { SettingRow, SettingsGroup } from '../ui/blocks';
import { noticeGroups, updateCard, type StateIcon, type UpdatesController } from './updates';

const supportAddress = 'support@velloran.app';

const icons: Record<StateIcon, typeof AlertCircle> = { alert: AlertCircle, download: Download, refresh: RefreshCw, check: CheckCircle2 };

export function UpdateCard({ updates }: { updates: UpdatesController }) {
  if (!updates.enabled) return null;
  const card = updateCard(updates.view, updates.error, updates.acting);
  const Icon = icons[card.state.icon];
  return (
    <section className="update-card" aria-label="Application updates">
      <p className="update-state" role="status">
        <Icon size={16} aria-hidden="true" /> {card.state.text}
      </p>
      <p className="faint">{card.versionLine}</p>
      {card.notes && <p className="update-notes">{card.notes}</p>}
      {card.progress && (
        <>
          <div className="update-progress" aria-hidden="true">
            <div style={{ width: `${card.progress.percent}%` }} />
          </div>
          <p className="faint">{card.progress.text}</p>
        </>
      )}
      {card.ready && <p>Finish any recording and transcription, then update and restart.</p>}
      {card.problem && (
        <p className="settings-note alert" role="alert">
          {card.problem}
        </p>
      )}
      <div className="update-actions">
        {card.actions.map((a) => (
          <button
            key={a.action}
            type="button"
            className={a.primary ? 'button primary' : 'button'}
            disabled={!a.enabled}
            onClick={() => void updates.run(a.action)}
          >
            {a.label}
          </button>
        ))}
      </div>
    </section>
  );
}

function LicencesView({ onBack }: { onBack: () => void }) {
  const [notices, setNotices] = useState<Notice[] | null>(null);
  const [error, setError] = useState('');
  const [open, setOpen] = useState<string | null>(null);
  const [texts, setTexts] = useState<Record<string, string>>({});

  useEffect(() => {
    callCommand('notices_index').then(setNotices, (e) => {
      setError(failureText(e, 'The notices could not be read.'));
      setNotices([]);
    });
  }, []);

  const toggle = (n: Notice) => {
    if (open === n.path) return setOpen(null);
    setOpen(n.path);
    if (texts[n.path] === undefined)
      callCommand('notice_text', { path: n.path }).then(
        (text) => setTexts((t) => ({ ...t, [n.path]: text })),
        (e) => setError(failureText(e, 'The notice could not be read.')),
      );
  };

  const showFolder = () => void callCommand('notices_folder').catch((e) => setError(failureText(e, 'The folder could not be shown.')));

  return (
    <section aria-label="Open-source licenses">
      <button type="button" className="button small" onClick={onBack}>
        <ChevronLeft size={14} aria-hidden="true" className="mirror" /> About
      </button>
      <h3>Open-source licenses</h3>
      <p className="faint">
        Velloran Dictate includes the components below. Their license texts are installed with the app, so this page works offline. Models are not installed
        with the app; each is downloaded only when you choose it.
      </p>
      {error && (
        <p className="settings-note alert" role="alert">
          {error}
        </p>
      )}
      {notices !== null && notices.length > 0 && (
        <p>
          <button type="button" className="button small" onClick={showFolder}>
            Show the notices folder
          </button>
        </p>
      )}
      {notices === null && <p>Reading the installed notices…</p>}
      {notices !== null && notices.length === 0 && !error && <p>This build has no installed notices. Installed releases include them.</p>}
      {notices !== null &&
        noticeGroups(notices).map(([group, list]) => (
          <div key={group}>
            <h4>{group}</h4>
            <ul className="notice-list">
              {list.map((n) =>
                n.kind === 'source' ? (
                  <li key={n.path}>
                    {n.title} · source code, installed in the notices folder{' '}
                    <button type="button" className="button small" onClick={showFolder}>
                      Show folder
                    </button>
                  </li>
                ) : (
                  <li key={n.path}>
                    <button type="button" className="link-button" aria-expanded={open === n.path} onClick={() => toggle(n)}>
                      {n.title}
                    </button>
                    {open === n.path && (
                      <pre tabIndex={0} aria-label={`${n.title} text`}>
                        {texts[n.path] ?? 'Reading…'}
                      </pre>
                    )}
                  </li>
                ),
              )}
            </ul>
          </div>
        ))}
    </section>
  );
}

export function AboutSection({ version, updates }: { version: string; updates: UpdatesController }) {
  const [licences, setLicences] = useState(false);
  const [legalError, setLegalError] = useState('');
  if (licences) return <LicencesView onBack={() => setLicences(false)} />;
  const legal = (kind: 'privacy' | 'terms' | 'support' | 'security') => {
    setLegalError('');
    callCommand('legal_open', { kind }).catch((e) => setLegalError(failureText(e, 'The page could not be opened.')));
  };
  const shown = updates.view?.installed ?? version;
  return (
    <>
      <div className="about-mark">
        <img src="/quorin-icon.png" width={48} height={48} alt="" />
        <div>
          <h3>Velloran Dictate</h3>
          <p className="faint">Version {shown}</p>
        </div>
      </div>
      <UpdateCard updates={updates} />
      <SettingsGroup
        title="Legal and support"
        note={
          legalError ? (
            <span role="alert" className="settings-note alert">
              {legalError}
            </span>
          ) : undefined
        }
      >
        <SettingRow title="Privacy policy" detail="What Velloran Dictate keeps on this computer and what it sends to the providers you choose.">
          <button type="button" className="button" onClick={() => legal('privacy')}>
            Open
          </button>
        </SettingRow>
        <SettingRow title="Terms of use">
          <button type="button" className="button" onClick={() => legal('terms')}>
            Open
          </button>
        </SettingRow>
        <SettingRow
          title="Open-source licenses"
          detail="Licenses and notices for the libraries, speech and text runtimes, and downloadable models. They are installed with the app and readable offline."
        >
          <button type="button" className="button" onClick={() => setLicences(true)}>
            View
          </button>
        </SettingRow>
        <SettingRow title="Support" detail={supportAddress}>
          <button type="button" className="button" onClick={() => legal('support')}>
            Email
          </button>
        </SettingRow>
        <SettingRow title="Report a security issue" detail="How to report a suspected vulnerability privately.">
          <button type="button" className="button" onClick={() => legal('security')}>
            Open
          </button>
        </SettingRow>
      </SettingsGroup>
    </>
  );
}
