// The "Backup and restore" and "Sync between devices" groups: export, import with a preview and a
// choice per conflict, undo of the last import, the first sync set-up and the running sync.
import { Fragment, useCallback, useEffect, useRef, useState } from 'react';
import { callCommand, isDesktopHost, subscribe } from '../bridge';
import { eventValue, textAt } from '../decode';
import type { PortableStatus } from '../replies';
import { SettingRow, SettingsGroup } from '../ui/blocks';
import {
  conflictTexts,
  device,
  keepHereHint,
  keptLine,
  noticesText,
  notAppliedText,
  receiptText,
  resolvedText,
  syncingDetail,
  syncingTitle,
  syncMessage,
  themeStep,
  undoDetail,
  undoTitle,
  type ThemeRecord,
} from './sync';
import { ImportDialog, SyncSetupDialog } from './backupDialogs';

export interface PortableStatusModel {
  status: PortableStatus | null;
  failed: boolean;
  reload: () => Promise<void>;
}

// Read when the section opens and on every sync event; a failed read keeps the last status.
export function usePortableStatus(): PortableStatusModel {
  const [status, setStatus] = useState<PortableStatus | null>(null);
  const [failed, setFailed] = useState(false);
  const reload = useCallback(
    () =>
      callCommand('portable_status').then(
        (s) => {
          setStatus(s);
          setFailed(false);
        },
        () => setFailed(true),
      ),
    [],
  );
  useEffect(() => {
    void reload();
    return subscribe('quorin-sync', () => void reload());
  }, [reload]);
  return { status, failed, reload };
}

export const syncKind = (payload: unknown): string | undefined => textAt(eventValue(payload), 'kind');

// Keeps the page's theme and the synchronised theme in step, inside the shell only.
export function useThemeSync(current: ThemeRecord, select: (id: string) => void): void {
  const started = useRef(false);
  const latest = useRef({ current, select });
  latest.current = { current, select };
  useEffect(() => {
    if (!isDesktopHost()) return;
    const step = () =>
      callCommand('portable_status')
        .then((s) => {
          const next = themeStep(latest.current.current, s.theme);
          if ('select' in next) latest.current.select(next.select);
          else return callCommand('portable_theme', next.send);
        })
        .catch(() => {})
        .finally(() => (started.current = true));
    void step();
    return subscribe('quorin-sync', (payload) => syncKind(payload) === 'applied' && void step());
  }, []);
  useEffect(() => {
    if (started.current) callCommand('portable_theme', { id: current.id, kind: current.kind }).catch(() => {});
  }, [current.id, current.kind]);
}

// A change the damaged record of an interrupted change could not put back.
export const journalSetAsideText = `A change to your settings and dictionary on ${device} was interrupted, and the record needed to undo it was damaged, so it was kept aside. Some of that change may be in place: check your settings and dictionary, and import your backup again if something is missing.`;

type Group = 'backup' | 'sync';
type Conflict = NonNullable<PortableStatus['sync']>['conflicts'][number];
type Note = { text: string; alert: boolean; group: Group } | null;

export function BackupSync({ model, signedIn }: { model: PortableStatusModel; signedIn: boolean }) {
  const { status, reload } = model;
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<Note>(null);
  const [importing, setImporting] = useState(false);
  const [settingUp, setSettingUp] = useState(false);
  const [confirmOff, setConfirmOff] = useState(false);

  // One action at a time; a returned text becomes the note, a failure its sentence.
  const run = async (action: () => Promise<string | null>, group: Group = 'sync') => {
    setBusy(true);
    setNote(null);
    try {
      const text = await action();
      if (text) setNote({ text, alert: false, group });
    } catch (e) {
      setNote({ text: syncMessage(e), alert: true, group });
    } finally {
      setBusy(false);
      void reload();
    }
  };

  if (!status) return null;
  const last = status.last_import;
  const undoable = last !== null && last.current_revision === last.local_revision;
  const sync = status.sync;
  const showSync = status.sync_available && signedIn && sync !== null;

  const exportFile = () =>
    run(async () => ((await callCommand('portable_export')) ? 'Exported. Keep the file somewhere private; it contains your dictionary.' : null), 'backup');
  const undo = () =>
    last &&
    run(async () => {
      const r = await callCommand('portable_rollback', {
        importId: last.import_id,
        rollbackSnapshotId: last.rollback_snapshot_id,
        expectedLocalRevision: last.local_revision,
      });
      if (r.state === 'applied') return 'The last import or restore was undone.';
      throw notAppliedText(r.reason);
    }, 'backup');
  const turnOff = () =>
    run(async () => {
      for (const category of sync?.joined ?? []) await callCommand('sync_turn_off', { category });
      setConfirmOff(false);
      return 'Sync is off on all your devices.';
    });
  const control = (action: 'now' | 'pause' | 'resume' | 'dismiss') => run(async () => (await callCommand('sync_control', { action }), null));
  const resolve = (c: Conflict, choice: 'local' | 'incoming') =>
    run(async () => (await callCommand('sync_resolve', { id: c.id, choice }), resolvedText(c, choice)));

  const noteOf = (group: Group) =>
    note?.group === group || (group === 'backup' && note && !showSync) ? { note: note.text, tone: note.alert ? 'alert' : undefined } : {};
  return (
    <>
      <SettingsGroup title="Backup and restore" {...noteOf('backup')}>
        <SettingRow
          title="Export settings and dictionary"
          detail="Saves a file with your languages, speech and cleanup model choices, default mode, theme and dictionary. Not included: provider keys, recordings, transcripts, microphone, shortcuts, panel placement and model files. The file is not encrypted."
        >
          <button type="button" className="button" disabled={busy} onClick={exportFile}>
            Export…
          </button>
        </SettingRow>
        <SettingRow
          title="Import from a file"
          detail={`Shows exactly what would change before anything is applied, and nothing is uploaded. Models that are not set up on ${device} and missing provider keys are listed, not switched on.`}
        >
          <button type="button" className="button" disabled={busy} onClick={() => setImporting(true)}>
            Import…
          </button>
        </SettingRow>
        {last && (
          <SettingRow title={undoTitle} detail={undoDetail(last)}>
            <button type="button" className="button" disabled={busy || !undoable} onClick={undo}>
              Undo
            </button>
          </SettingRow>
        )}
        {status.record_set_aside && (
          <SettingRow
            title="Backup and sync started again"
            detail={`The record of backups and sync on ${device} was damaged, so it was kept aside and a new one was started. An earlier import can no longer be undone here.`}
          />
        )}
        {status.journal_set_aside && (
          <SettingRow title="An interrupted change could not be put back" detail={journalSetAsideText}>
            <button
              type="button"
              className="button"
              disabled={busy}
              onClick={() => run(async () => (await callCommand('portable_dismiss_journal_notice'), null), 'backup')}
            >
              Dismiss notice
            </button>
          </SettingRow>
        )}
        {status.kept.length > 0 && (
          <SettingRow
            title={`Not applied on ${device}`}
            stacked
            detail={
              <>
                These restored choices are kept and travel with your backup and sync, but are not in use here:
                {status.kept.map((k) => (
                  <Fragment key={k.key}>
                    <br />
                    {keptLine(k)}
                  </Fragment>
                ))}
              </>
            }
          />
        )}
      </SettingsGroup>

      {showSync && sync && (
        <SettingsGroup title="Sync between devices" {...noteOf('sync')}>
          {sync.notices.length > 0 && (
            <SettingRow title="Sync changed elsewhere" detail={noticesText(sync.notices)}>
              <button type="button" className="button" disabled={busy} onClick={() => control('dismiss')}>
                Dismiss
              </button>
            </SettingRow>
          )}
          {sync.joined.length === 0 ? (
            <SettingRow
              title="Settings and dictionary sync is off"
              detail={`Signing in uploaded nothing. Setting up sync first shows what is already in your account, then lets you restore it once or keep ${device} in sync. Synced settings and dictionary are stored in Google Firebase under your account; they are not end-to-end encrypted. History has its own consent below; recordings and provider keys are not synced.`}
            >
              <button type="button" className="button primary" disabled={busy} onClick={() => setSettingUp(true)}>
                Set up sync…
              </button>
            </SettingRow>
          ) : (
            <>
              <SettingRow
                title={syncingTitle(sync)}
                detail={
                  <>
                    {syncingDetail(sync, Date.now())}
                    <br />
                    Changes are saved on {device} first. Sync never runs a transcription, downloads a model or pastes text.
                  </>
                }
              >
                <button type="button" className="button" disabled={busy || sync.paused} onClick={() => control('now')}>
                  Sync now
                </button>
                <button type="button" className="button" disabled={busy} onClick={() => control(sync.paused ? 'resume' : 'pause')}>
                  {sync.paused ? 'Resume' : 'Pause on this device'}
                </button>
              </SettingRow>
              {sync.conflicts.map((c) => {
                const t = conflictTexts(c);
                return (
                  <SettingRow
                    key={c.id}
                    title={t.title}
                    detail={
                      <>
                        {t.here}
                        <br />
                        {t.account}
                        <br />
                        {keepHereHint}
                      </>
                    }
                  >
                    <button type="button" className="button" disabled={busy} onClick={() => resolve(c, 'local')}>
                      Keep this device’s
                    </button>
                    <button type="button" className="button" disabled={busy} onClick={() => resolve(c, 'incoming')}>
                      Use the account’s
                    </button>
                  </SettingRow>
                );
              })}
              <SettingRow
                title="Turn off sync"
                stacked={confirmOff}
                detail="Stops syncing on all your devices. Nothing is deleted: what is already in your account stays there, and everything on this computer stays here."
              >
                {confirmOff ? (
                  <>
                    <button type="button" className="button" disabled={busy} onClick={() => setConfirmOff(false)}>
                      Keep syncing
                    </button>
                    <button type="button" className="button danger" disabled={busy} onClick={turnOff}>
                      Turn off on all devices
                    </button>
                  </>
                ) : (
                  <button type="button" className="button" disabled={busy} onClick={() => setConfirmOff(true)}>
                    Turn off…
                  </button>
                )}
              </SettingRow>
            </>
          )}
        </SettingsGroup>
      )}

      {importing && (
        <ImportDialog
          onClose={() => {
            setImporting(false);
            reload();
          }}
          onApplied={(r, changed) => {
            setImporting(false);
            // Said once the undo row is in place, so the note is scrolled to where it stays.
            void reload().finally(() => setNote({ text: receiptText('Imported.', r, false, changed), alert: false, group: 'backup' }));
          }}
        />
      )}
      {settingUp && (
        <SyncSetupDialog
          onClose={() => {
            setSettingUp(false);
            reload();
          }}
          onApplied={(text) => {
            setSettingUp(false);
            setNote({ text, alert: false, group: 'sync' });
            reload();
          }}
        />
      )}
    </>
  );
}
