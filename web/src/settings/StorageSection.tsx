// The settings' data section: where each kind of data lives, how much room it takes, and the one
// place that deletes saved dictations in bulk, always after a review of exactly what goes.
import { useCallback, useEffect, useState } from 'react';
import { Cloud, HardDrive, RefreshCw, Trash2, UserRound } from 'lucide-react';
import { callCommand } from '../bridge';
import { platformTexts } from '../platformTexts';
import { AttemptStore } from '../service/pageStores';
import { SegmentedChoice, SettingRow, SettingsGroup } from '../ui/blocks';
import {
  barWidths,
  consequenceText,
  freeSpaceError,
  keptText,
  localMidnight,
  previewQuestion,
  sizeText,
  usageAreas,
  type DeletionPreview,
  type From,
  type StorageUsage,
  type What,
} from './storage';

const guardText = 'Finish recording and transcription before freeing space.';
const securityAddress = 'security@velloran.app';

function canDelete(): boolean {
  return globalThis.quorinCanDeleteHistory?.() === true;
}

export function StorageSection({ savedCount }: { savedCount: number | null }) {
  const [usage, setUsage] = useState<StorageUsage | null>(null);
  const [what, setWhat] = useState<What>('audio');
  const [from, setFrom] = useState<From>('before-today');
  const [preview, setPreview] = useState<DeletionPreview | null>(null);
  const [confirmEverything, setConfirmEverything] = useState(false);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState('');
  const [root, setRoot] = useState('');
  const [otherError, setOtherError] = useState('');

  const measure = useCallback(() => {
    setError('');
    callCommand('storage_status').then(setUsage, () => setError('Storage usage could not be measured. Try again in a moment.'));
  }, []);

  useEffect(() => {
    measure();
    callCommand('data_location').then(
      (l) => setRoot(l.root),
      () => setOtherError('The storage location could not be read.'),
    );
  }, [measure]);

  const choose = (change: () => void) => {
    change();
    setPreview(null);
    setConfirmEverything(false);
    setError('');
  };

  const guarded = (): boolean => {
    if (canDelete()) return true;
    setError(guardText);
    return false;
  };

  const review = async () => {
    if (!guarded()) return;
    setError('');
    if (what === 'history' && from === 'everything') {
      setConfirmEverything(true);
      return;
    }
    setWorking(true);
    try {
      setPreview(await callCommand('storage_preview', { beforeMs: from === 'everything' ? null : localMidnight(), history: what === 'history' }));
    } catch (e) {
      setError(freeSpaceError(e));
    }
    setWorking(false);
  };

  // After a failed deletion capture is allowed again; the shell refuses while a deletion still runs.
  const failed = (text: string) => {
    callCommand('history_resume').catch(() => {});
    setError(text);
    setWorking(false);
  };

  const confirm = async () => {
    if (!preview || !guarded()) return;
    setWorking(true);
    setError('');
    try {
      const result = await callCommand('storage_clear', { previewId: preview.id });
      if (result.history) for (const id of result.recording_ids) await AttemptStore.remove(id);
      location.reload();
    } catch (e) {
      failed(freeSpaceError(e));
    }
  };

  const deleteEverything = async () => {
    if (!guarded()) return;
    setWorking(true);
    setError('');
    try {
      await callCommand('history_delete');
      await AttemptStore.clear();
      location.reload();
    } catch (e) {
      failed(
        typeof e === 'string' || e instanceof Error
          ? freeSpaceError(e)
          : 'History could not be deleted. Stop recording and wait for transcription to finish, then retry.',
      );
    }
  };

  const openFolder = () => callCommand('open_data_folder').catch(() => setOtherError('The folder could not be opened.'));

  return (
    <>
      <ul className="data-cards" aria-label="Where your data goes">
        <li>
          <HardDrive size={18} aria-hidden="true" />
          <strong>On this PC</strong>
          <p>Recordings, transcripts, history and models.{keptText(savedCount)} What takes the space is under Storage.</p>
        </li>
        <li>
          <Cloud size={18} aria-hidden="true" />
          <strong>Cloud providers</strong>
          <p>Only what you choose to send: audio for a cloud speech model, text for Super, Command and cleanup.</p>
        </li>
        <li>
          <UserRound size={18} aria-hidden="true" />
          <strong>Your account</strong>
          <p>Only if you sign in: your dictionary and settings, and transcript history if you turn it on.</p>
        </li>
      </ul>

      <SettingsGroup title="Where your recordings live">
        <SettingRow title="On this PC" detail={platformTexts.dataFolderOwner} stacked>
          <code className="data-path">{root || 'Reading…'}</code>
          <button type="button" className="button" onClick={openFolder}>
            Open folder
          </button>
        </SettingRow>
        <SettingRow title="Provider keys" detail={platformTexts.keyProtection} />
      </SettingsGroup>

      <SettingsGroup title="Storage">
        {usage ? <UsageView usage={usage} working={working} onMeasure={measure} /> : <p className="settings-empty">Measuring…</p>}
      </SettingsGroup>

      <SettingsGroup title="Free up space" note={error || undefined} tone="alert">
        <SettingRow title="What to delete">
          <SegmentedChoice<What>
            label="What to delete"
            value={what}
            disabled={working}
            onChange={(v) => choose(() => setWhat(v))}
            options={[
              { id: 'audio', label: 'Audio only' },
              { id: 'history', label: 'Audio and transcripts' },
            ]}
          />
        </SettingRow>
        <SettingRow title="From">
          <SegmentedChoice<From>
            label="From"
            value={from}
            disabled={working}
            onChange={(v) => choose(() => setFrom(v))}
            options={[
              { id: 'before-today', label: 'Before today' },
              { id: 'everything', label: 'Every dictation' },
            ]}
          />
        </SettingRow>
        <p className="data-consequence">{consequenceText(what, from)}</p>
        {!preview && !confirmEverything && (
          <button type="button" className="button danger" disabled={working} onClick={review}>
            <Trash2 size={15} aria-hidden="true" />
            Review what will be deleted…
          </button>
        )}
        {preview && (
          <div className="data-confirm" role="alert">
            <strong>{previewQuestion(preview)}</strong>
            {preview.recordings > 0 && <p>Download anything you want to keep first. This cannot be undone.</p>}
            <div className="data-confirm-actions">
              <button type="button" className="button" onClick={() => setPreview(null)}>
                {preview.recordings === 0 ? 'Close' : 'Keep them'}
              </button>
              {preview.recordings > 0 && (
                <button type="button" className="button danger" disabled={working} onClick={confirm}>
                  {working ? 'Deleting…' : 'Delete permanently'}
                </button>
              )}
            </div>
          </div>
        )}
        {confirmEverything && (
          <div className="data-confirm" role="alert">
            <strong>Delete every recording and transcript?</strong>
            <p>
              Deletes saved recordings, raw and polished transcripts, attempt history and captured mode context from this Velloran Dictate installation.
              Exports, backups, clipboard copies and what providers already received are not erased. Download anything you want to keep first. This cannot be
              undone.
            </p>
            <div className="data-confirm-actions">
              <button type="button" className="button" onClick={() => setConfirmEverything(false)}>
                Keep history
              </button>
              <button type="button" className="button danger" disabled={working} onClick={deleteEverything}>
                {working ? 'Deleting…' : 'Delete permanently'}
              </button>
            </div>
          </div>
        )}
      </SettingsGroup>

      <SettingsGroup title="Where processing happens">
        <SettingRow
          title="Speech and text models are separate choices"
          detail="Local speech models process audio on this computer. Cloud speech models send audio to the selected provider. Cloud cleanup, Super or Command sends text to its selected provider even when speech recognition is local."
        />
        <SettingRow
          title="Processing while you speak"
          detail="Super can send provisional text and enabled context to its text model before you stop. The factory Super profile enables Process while speaking; review this in Modes. Canceling cannot recall a request already sent."
        />
        <SettingRow
          title="Optional application, selected-text and clipboard context"
          detail="Review context in Modes before recording. Enabled context can be sent to the text model and saved on disk with processing history. Turning it off affects future recordings; bulk history deletion removes saved snapshots. Deleting only audio does not erase transcript or context history."
        />
      </SettingsGroup>

      <SettingsGroup title="Copies outside Velloran Dictate">
        <SettingRow
          title="Optional account sync"
          detail="Audio stays on this device. When enabled in Account, transcript text, settings and dictionary entries sync separately to your account in Velloran Dictate’s cloud database (Google Cloud Firestore, region me-west1). Text is readable by the service; it is not end-to-end encrypted. Local storage deletion does not erase cloud copies. Use Account → Delete cloud data for that."
        />
        <SettingRow
          title="Clipboard, exports and backups"
          detail="Copied, pasted or exported text and audio can remain with the receiving app, clipboard history, sync services or backups. Preserving the clipboard restores prior contents; it does not erase those copies."
        />
        <SettingRow
          title="Cloud providers and updates"
          detail="Local deletion does not erase provider-held data or cancel requests already sent. Provider retention and billing depend on your account. Model downloads and update checks can use the network even when speech recognition is local."
        />
      </SettingsGroup>

      <SettingsGroup title="Earlier versions">
        <SettingRow title="Previous localhost recordings" detail={platformTexts.earlierVersions} />
      </SettingsGroup>

      <SettingsGroup title="Processing context">
        <SettingRow
          title="Selected text, application and clipboard context"
          detail="Enabled mode context is saved before the microphone starts and sent to the selected text provider, including during speech if enabled. Successful processing removes its context inputs. Failed or interrupted attempts keep them for retry; turning context off only affects future captures. Raw transcripts and results are retained independently and may contain context text. Local models use your configured local server; cloud models receive enabled context, and OpenRouter also forwards it to the model provider."
        />
        <SettingRow
          title="Delete audio or delete history"
          detail="Deleting audio removes the recordings only. It keeps transcripts, results and any context still needed for retry. Deleting audio and transcripts also removes saved mode context and processing history. Neither erases copies already sent to providers, exported files, backups, or your operating system’s clipboard history."
        />
      </SettingsGroup>

      <SettingsGroup title="Security reports" note={otherError || undefined} tone="alert">
        <SettingRow
          title="Report a suspected vulnerability privately"
          detail={`Email ${securityAddress} with your Velloran Dictate version, platform and steps using invented text or synthetic audio. Do not include provider keys, private recordings or transcripts.`}
        />
      </SettingsGroup>
    </>
  );
}

function UsageView({ usage, working, onMeasure }: { usage: StorageUsage; working: boolean; onMeasure: () => void }) {
  const areas = usageAreas(usage);
  const widths = barWidths(areas);
  const total = areas.reduce((sum, a) => sum + a.bytes, 0);
  return (
    <div className="storage-usage">
      <div className="storage-head">
        <strong>{sizeText(total)}</strong> used by Velloran Dictate on this PC
        <button type="button" className="icon-button" aria-label="Measure again" title="Measure again" disabled={working} onClick={onMeasure}>
          <RefreshCw size={15} aria-hidden="true" />
        </button>
      </div>
      <div className="storage-bar" role="img" aria-label={areas.map((a) => `${a.label} ${sizeText(a.bytes)}`).join(', ')}>
        {areas.map((a, i) => (
          <span key={a.key} className={`storage-segment ${a.key}`} style={{ width: `${widths[i]}%` }} />
        ))}
      </div>
      <ul className="storage-legend">
        {areas.map((a) => (
          <li key={a.key}>
            <span className={`storage-swatch ${a.key}`} aria-hidden="true" />
            {a.label} <strong>{sizeText(a.bytes)}</strong>
          </li>
        ))}
      </ul>
      <p className="settings-note">
        Dictation history uses {sizeText(usage.data_bytes)} of its {sizeText(usage.data_limit_bytes)} limit; audio is most of it, and audio linked from another
        recording is counted once. Models are kept apart and never deleted here.
      </p>
    </div>
  );
}
