// The backup and sync dialogs: an import's preview with a choice per conflict, and the first sync
// set-up.
import { useState } from 'react';
import { callCommand } from '../bridge';
import type { ImportPreview, Receipt, SyncCategory, SyncPreview } from '../replies';
import { Dialog, DialogFooter } from '../ui/blocks';
import {
  categoryLabels,
  choicesComplete,
  cloudNote,
  dictionaryNote,
  entryKeepHint,
  entryText,
  isEmptyPreview,
  keptReasonText,
  notAppliedText,
  receiptText,
  settingKeepHint,
  settingLabel,
  settingValueText,
  syncMessage,
  toggleCategory,
  syncConfirmLabel,
  unchangedText,
  type Choices,
} from './sync';

export type Applied = Extract<Receipt, { state: 'applied' }>;

function CategoryPicker({ chosen, onChange, disabled }: { chosen: SyncCategory[]; onChange: (c: SyncCategory[]) => void; disabled: boolean }) {
  return (
    <fieldset className="dialog-fieldset">
      <legend>What to include</legend>
      {(['settings', 'dictionary'] as const).map((c) => (
        <label key={c} className="check-line">
          <input type="checkbox" checked={chosen.includes(c)} disabled={disabled} onChange={(e) => onChange(toggleCategory(chosen, c, e.target.checked))} />
          {categoryLabels[c]}
        </label>
      ))}
    </fieldset>
  );
}

// One dialog step's running flag and its error, shown in the dialog as an alert.
function useStep() {
  const [running, setRunning] = useState(false);
  const [error, setError] = useState('');
  const step = async (action: () => Promise<void>) => {
    setRunning(true);
    setError('');
    try {
      await action();
    } catch (e) {
      setError(syncMessage(e));
    } finally {
      setRunning(false);
    }
  };
  return { running, error, setError, step };
}

export function ImportDialog({ onClose, onApplied }: { onClose: () => void; onApplied: (r: Applied, changed: boolean) => void }) {
  const [chosen, setChosen] = useState<SyncCategory[]>(['settings', 'dictionary']);
  const [replace, setReplace] = useState(false);
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [choices, setChoices] = useState<Choices>({});
  const { running, error, setError, step } = useStep();

  const close = () => {
    if (preview) callCommand('portable_import_discard', { importId: preview.import_id }).catch(() => {});
    onClose();
  };
  const choose = () =>
    step(async () => {
      const p = await callCommand('portable_import_preview', {
        categories: chosen,
        mode: chosen.includes('dictionary') && replace ? 'replace_selected' : 'merge',
      });
      if (p) {
        setPreview(p);
        setChoices({});
      }
    });
  const apply = () =>
    step(async () => {
      if (!preview) return;
      const r = await callCommand('portable_import_apply', { importId: preview.import_id, choices });
      if (r.state === 'applied') onApplied(r, !isEmptyPreview(preview));
      else setError(notAppliedText(r.reason));
    });

  return (
    <Dialog title="Import settings and dictionary" onClose={close} className="sync-dialog">
      {preview ? (
        <PreviewView preview={preview} choices={choices} onChoose={setChoices} source="file" />
      ) : (
        <>
          <p>Choose what to import, then pick the file. Nothing changes until you confirm.</p>
          <CategoryPicker chosen={chosen} onChange={setChosen} disabled={running} />
          {chosen.includes('dictionary') && (
            <label className="check-line">
              <input type="checkbox" checked={replace} disabled={running} onChange={(e) => setReplace(e.target.checked)} />
              Replace my dictionary instead of adding to it (removed entries are listed before you confirm)
            </label>
          )}
        </>
      )}
      <DialogFooter error={error} onCancel={close}>
        {preview ? (
          <button type="button" className="button primary" disabled={running || !choicesComplete(preview, choices)} onClick={apply}>
            Import
          </button>
        ) : (
          <button type="button" className="button primary" disabled={running || chosen.length === 0} onClick={choose}>
            Choose file…
          </button>
        )}
      </DialogFooter>
    </Dialog>
  );
}

type Disposition = 'restore_and_sync' | 'restore_once';

export function SyncSetupDialog({ onClose, onApplied }: { onClose: () => void; onApplied: (text: string) => void }) {
  const [chosen, setChosen] = useState<SyncCategory[]>(['settings', 'dictionary']);
  const [disposition, setDisposition] = useState<Disposition>('restore_and_sync');
  const [preview, setPreview] = useState<SyncPreview | null>(null);
  const [choices, setChoices] = useState<Choices>({});
  const { running, error, setError, step } = useStep();
  const keep = disposition === 'restore_and_sync';
  const confirmLabel = preview && syncConfirmLabel(preview.preview, keep, preview.uploads);

  const compare = () =>
    step(async () => {
      setPreview(await callCommand('sync_preview', { categories: chosen, disposition }));
      setChoices({});
    });
  const confirm = () =>
    step(async () => {
      if (!preview) return;
      const r = await callCommand('sync_confirm', { importId: preview.preview.import_id, choices });
      if (r.state === 'applied')
        onApplied(receiptText(keep ? 'Sync is on for this device.' : 'Restored from your account. Sync stays off.', r, true, !isEmptyPreview(preview.preview)));
      else setError(notAppliedText(r.reason));
    });

  return (
    <Dialog title="Set up sync" onClose={onClose} className="sync-dialog">
      {preview ? (
        <PreviewView preview={preview.preview} choices={choices} onChoose={setChoices} source="account" counts={preview} uploads={keep} />
      ) : (
        <>
          <p>Recommended: settings and dictionary. This selection excludes transcripts, recordings and provider keys.</p>
          <CategoryPicker chosen={chosen} onChange={setChosen} disabled={running} />
          <fieldset className="dialog-fieldset">
            <legend>How to use your account</legend>
            <label className="check-line">
              <input type="radio" name="sync-disposition" checked={keep} disabled={running} onChange={() => setDisposition('restore_and_sync')} />
              Restore and keep syncing — this device joins sync; its own additions are uploaded
            </label>
            <label className="check-line">
              <input type="radio" name="sync-disposition" checked={!keep} disabled={running} onChange={() => setDisposition('restore_once')} />
              Restore once — copy what is in your account to this device; nothing is uploaded and sync stays off
            </label>
          </fieldset>
        </>
      )}
      <DialogFooter error={error} onCancel={onClose}>
        {preview ? (
          confirmLabel && (
            <button type="button" className="button primary" disabled={running || !choicesComplete(preview.preview, choices)} onClick={confirm}>
              {confirmLabel}
            </button>
          )
        ) : (
          <button type="button" className="button primary" disabled={running || chosen.length === 0} onClick={compare}>
            {running ? 'Checking your account…' : 'Compare'}
          </button>
        )}
      </DialogFooter>
    </Dialog>
  );
}

function PreviewView({
  preview,
  choices,
  onChoose,
  source,
  counts,
  uploads = false,
}: {
  preview: ImportPreview;
  choices: Choices;
  onChoose: (c: Choices) => void;
  source: 'file' | 'account';
  counts?: SyncPreview;
  // Keeping this device's side is uploaded and reaches the other devices.
  uploads?: boolean;
}) {
  const fromFile = source === 'file';
  const d = preview.dictionary;
  const set = (id: string, choice: 'local' | 'incoming') => onChoose({ ...choices, [id]: choice });
  const unchanged = unchangedText(preview, fromFile ? undefined : (counts?.uploads ?? {}));
  return (
    <div className="import-preview">
      {counts && <p>{cloudNote(counts.cloud, counts.uploads)}</p>}
      {unchanged && <p>{unchanged}</p>}
      {preview.settings.length > 0 && (
        <section aria-label="Setting changes">
          <h3>Settings</h3>
          <ul className="preview-list">
            {preview.settings.map((c) => (
              <li key={c.id}>
                {settingLabel(c.key)}: {settingValueText(c.key, c.current)} → {settingValueText(c.key, c.incoming)}
                {(c.outcome.outcome === 'preserved' || c.outcome.outcome === 'partial') && (
                  <small className="preview-reason">{c.outcome.reason ? keptReasonText(c.outcome.reason) : ''}</small>
                )}
                <label className="check-line">
                  <input type="checkbox" checked={choices[c.id] !== 'local'} onChange={(e) => set(c.id, e.target.checked ? 'incoming' : 'local')} />
                  {fromFile ? 'Use the file’s value' : 'Use the account’s value'}
                </label>
                {uploads && <small className="preview-reason">{settingKeepHint(settingValueText(c.key, c.current))}</small>}
              </li>
            ))}
          </ul>
        </section>
      )}
      {(d.added.length > 0 || d.conflicts.length > 0 || d.removed.length > 0) && (
        <section aria-label="Dictionary changes">
          <h3>Dictionary</h3>
          <p>{dictionaryNote(d)}</p>
          {d.removed.length > 0 && (
            <ul className="preview-list" aria-label="Entries to remove">
              {d.removed.map((r) => (
                <li key={r.id}>Remove: {entryText(r.entry)}</li>
              ))}
            </ul>
          )}
          {d.conflicts.length > 0 && (
            <ul className="preview-list" aria-label="Entries that differ">
              {d.conflicts.map((c) => (
                <li key={c.id}>
                  <span className="badge" data-tone="warn">
                    Differs
                  </span>{' '}
                  Here: {entryText(c.local)} · {fromFile ? 'File' : 'Account'}: {entryText(c.incoming)}
                  <label className="check-line">
                    <input type="radio" name={c.id} checked={choices[c.id] === 'local'} onChange={() => set(c.id, 'local')} />
                    Keep mine
                  </label>
                  {uploads && <small className="preview-reason">{entryKeepHint}</small>}
                  <label className="check-line">
                    <input type="radio" name={c.id} checked={choices[c.id] === 'incoming'} onChange={() => set(c.id, 'incoming')} />
                    {fromFile ? 'Use the file’s' : 'Use the account’s'}
                  </label>
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
    </div>
  );
}
