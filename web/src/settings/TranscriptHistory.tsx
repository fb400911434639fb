// Transcript history synced to the account: its own consent, the saved text read a page at a time,
// separate edited versions and deletions.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { textDirection } from '../page/labels';
import { callCommand, subscribe } from '../bridge';
import { transcriptText, type TranscriptPreview, type TranscriptRecord, type TranscriptStatus } from '../replies';
import { Dialog, DialogFooter, SettingRow, SettingsGroup } from '../ui/blocks';
import { deviceNumbers, historyDetail, mergeRecords, recordMeta, recordTitle, trustLabel } from './account';
import { syncKind } from './BackupSync';
import { useLoaded } from '../ui/loaded';
import { syncMessage } from './sync';

type Setup = { step: 1; mode: 'future_only' | 'include_existing' } | { step: 2; preview: TranscriptPreview; agreed: boolean };
type Open = { kind: 'setup'; setup: Setup } | { kind: 'edit'; record: TranscriptRecord; text: string } | { kind: 'delete'; record: TranscriptRecord } | null;

const copiedMs = 1600;

// `forAccount`: signed in with sync available, so the account's controls are offered.
export function TranscriptHistory({ forAccount }: { forAccount: boolean }) {
  const { value: status, reload: readStatus } = useLoaded<TranscriptStatus | null>(() => callCommand('transcript_status'));
  const [records, setRecords] = useState<TranscriptRecord[]>([]);
  const [cursor, setCursor] = useState<string | null>(null);
  const [restore, setRestore] = useState(false);
  const shown = useRef(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [open, setOpen] = useState<Open>(null);
  const [dialogError, setDialogError] = useState('');
  const [copied, setCopied] = useState<string | null>(null);

  const loadPage = useCallback(async (fromAccount: boolean, more: boolean, after: string | null) => {
    const page = await callCommand('transcript_page', { after: more ? after : null, restore: fromAccount });
    shown.current = true;
    setRestore(fromAccount);
    setRecords((r) => mergeRecords(r, page.records, !more));
    setCursor(page.next);
  }, []);

  useEffect(
    () =>
      subscribe('quorin-sync', (payload) => {
        readStatus();
        if (syncKind(payload) === 'history' && shown.current) loadPage(false, false, null).catch(() => {});
      }),
    [readStatus, loadPage],
  );

  // Every action: busy, error cleared, the failure's sentence, the status read again.
  const run = async (action: () => Promise<void>, inDialog = false) => {
    setBusy(true);
    setError('');
    setDialogError('');
    try {
      await action();
      return true;
    } catch (e) {
      (inDialog ? setDialogError : setError)(syncMessage(e));
      return false;
    } finally {
      setBusy(false);
      readStatus();
    }
  };
  const page = (fromAccount: boolean, more = false) => run(() => loadPage(fromAccount, more, cursor));

  const joined = status?.joined === true;
  const devices = deviceNumbers(records);
  const copy = async (id: string, text: string) => {
    await navigator.clipboard.writeText(text).catch(() => {});
    setCopied(id);
    setTimeout(() => setCopied((c) => (c === id ? null : c)), copiedMs);
  };

  return (
    <>
      <SettingsGroup title="Transcript history">
        <SettingRow
          title={joined ? 'Transcript sync is on' : 'Transcript sync is off'}
          detail={
            <>
              {historyDetail(status)}
              {status?.error && (
                <span className="settings-note alert" role="alert">
                  {' '}
                  {syncMessage(status.error)}
                </span>
              )}
            </>
          }
        >
          {forAccount && (
            <button type="button" className="button" disabled={busy} onClick={() => setOpen({ kind: 'setup', setup: { step: 1, mode: 'future_only' } })}>
              Set up history…
            </button>
          )}
          {forAccount && joined && (
            <button type="button" className="button" disabled={busy} onClick={() => run(() => callCommand('transcript_turn_off'))}>
              Turn off history sync
            </button>
          )}
          {(status?.set_aside ?? 0) > 0 && (
            <button type="button" className="button" disabled={busy} onClick={() => run(() => callCommand('transcript_dismiss_set_aside'))}>
              Dismiss notice
            </button>
          )}
        </SettingRow>
        <SettingRow
          title="Read saved text"
          detail="Restore one page at a time. Restoring alone uploads nothing. Turning sync off leaves cloud text in place; use account deletion controls to remove it. Text copies have no audio and cannot retry transcription, play a recording or paste automatically."
        >
          <button type="button" className="button" disabled={busy} onClick={() => page(false)}>
            View local text copies
          </button>
          {forAccount && (
            <button type="button" className="button" disabled={busy} onClick={() => page(true)}>
              Restore a page from account
            </button>
          )}
        </SettingRow>
        {records.map((r) => {
          const data = transcriptText(r);
          if (!data) return null;
          const original = data.kind === 'original';
          return (
            <SettingRow
              key={r.id}
              stacked
              title={recordTitle(data)}
              detail={
                <>
                  {recordMeta(data, devices.get(r.origin_device_id) ?? 1)}
                  <span className="transcript-copy" dir={textDirection(data.text)}>
                    {data.text}
                  </span>
                </>
              }
            >
              <button type="button" className="button" disabled={busy} onClick={() => copy(r.id, data.text)}>
                {copied === r.id ? 'Copied' : 'Copy text'}
              </button>
              {joined && (
                <button type="button" className="button" disabled={busy} onClick={() => setOpen({ kind: 'edit', record: r, text: data.text })}>
                  Save an edited version…
                </button>
              )}
              {joined && (
                <button type="button" className="button danger" disabled={busy} onClick={() => setOpen({ kind: 'delete', record: r })}>
                  {original ? 'Delete synced attempt and versions…' : 'Delete synced version…'}
                </button>
              )}
            </SettingRow>
          );
        })}
        {cursor !== null && (
          <SettingRow title="More saved text">
            <button type="button" className="button" disabled={busy} onClick={() => page(restore, true)}>
              Load next page
            </button>
          </SettingRow>
        )}
      </SettingsGroup>
      {error && (
        <p className="settings-note alert" role="alert">
          {error}
        </p>
      )}

      {open && (
        <HistoryDialog
          open={open}
          busy={busy}
          error={dialogError}
          onChange={setOpen}
          onClose={() => {
            setOpen(null);
            setDialogError('');
          }}
          run={async (action, after) => {
            if (!(await run(action, true)) || after === 'stay') return;
            setOpen(null);
            if (after === 'reload') await run(() => loadPage(false, false, null));
          }}
        />
      )}
    </>
  );
}

function HistoryDialog({
  open,
  busy,
  error,
  onChange,
  onClose,
  run,
}: {
  open: NonNullable<Open>;
  busy: boolean;
  error: string;
  onChange: (o: Open) => void;
  onClose: () => void;
  // After success the dialog stays (a further step), closes, or closes and reloads the first local page.
  run: (action: () => Promise<void>, after: 'stay' | 'close' | 'reload') => Promise<void>;
}) {
  const actions = (confirm: ReactNode) => (
    <DialogFooter error={error} onCancel={onClose}>
      {confirm}
    </DialogFooter>
  );
  if (open.kind === 'setup') {
    const { setup } = open;
    const to = (next: Setup) => onChange({ kind: 'setup', setup: next });
    return (
      <Dialog title="Set up transcript history" onClose={onClose}>
        {setup.step === 1 ? (
          <>
            <p>Choose which local text to upload. Other devices keep their own enrollment boundary. No audio is uploaded.</p>
            <fieldset className="dialog-fieldset">
              <legend>Which text to upload</legend>
              <label className="check-line">
                <input type="radio" name="history-mode" checked={setup.mode === 'future_only'} onChange={() => to({ step: 1, mode: 'future_only' })} />
                Future attempts only
              </label>
              <label className="check-line">
                <input
                  type="radio"
                  name="history-mode"
                  checked={setup.mode === 'include_existing'}
                  onChange={() => to({ step: 1, mode: 'include_existing' })}
                />
                Include existing history shown in the preview
              </label>
            </fieldset>
            {actions(
              <button
                type="button"
                className="button primary"
                disabled={busy}
                onClick={() =>
                  void run(async () => {
                    const preview = await callCommand('transcript_preview', { mode: setup.mode });
                    to({ step: 2, preview, agreed: false });
                  }, 'stay')
                }
              >
                Preview history upload
              </button>,
            )}
          </>
        ) : (
          <>
            <p>
              {setup.preview.local_records} existing text records will be enrolled. Future completed attempts will also sync. Raw, corrected, cleaned and edited
              text stay separate; concurrent edited versions are all kept.
            </p>
            <label className="check-line">
              <input type="checkbox" checked={setup.agreed} onChange={(e) => to({ ...setup, agreed: e.target.checked })} />I agree to upload transcript text to
              Firebase, where Google and authorized service administrators can read it. This is not end-to-end encrypted.
            </label>
            {actions(
              <button
                type="button"
                className="button primary"
                disabled={busy || !setup.agreed || setup.preview.trust !== trustLabel}
                onClick={() => void run(() => callCommand('transcript_confirm', { id: setup.preview.id, trust: trustLabel }), 'close')}
              >
                Enable transcript sync
              </button>,
            )}
          </>
        )}
      </Dialog>
    );
  }
  if (open.kind === 'edit') {
    return (
      <Dialog title="Save a separate edited version" onClose={onClose}>
        <p>The original and every other version remain available.</p>
        <label className="field">
          <span>Edited text</span>
          <textarea dir={textDirection(open.text)} value={open.text} rows={6} onChange={(e) => onChange({ ...open, text: e.target.value })} />
        </label>
        {actions(
          <button
            type="button"
            className="button primary"
            disabled={busy}
            onClick={() => void run(async () => void (await callCommand('transcript_edit', { parent: open.record.id, text: open.text })), 'reload')}
          >
            Save version
          </button>,
        )}
      </Dialog>
    );
  }
  return (
    <Dialog title="Delete synced text?" onClose={onClose}>
      <p>
        Deleting an original also removes all its synced versions. Other devices receive the deletion when they refresh history. Local recordings and original
        job results stay on their source device. Service recovery records may retain text until you use Delete cloud data in Account settings.
      </p>
      {actions(
        <button
          type="button"
          className="button danger"
          disabled={busy}
          onClick={() => void run(() => callCommand('transcript_delete', { id: open.record.id }), 'reload')}
        >
          Delete synced text
        </button>,
      )}
    </Dialog>
  );
}
