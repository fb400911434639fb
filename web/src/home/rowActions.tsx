// What Home does with a dictation in its history: copy its text, save its audio, play it,
// transcribe it again, and the context menu that offers these.
import { useCallback, useMemo, useState } from 'react';
import { Copy, Download, FileText, Play, RefreshCw } from 'lucide-react';
import type { OwnerJobs } from '../page/ownerJobs';
import { recordingFileName } from '../session/captureAdapter';
import type { SavedRecordingsList } from '../session/savedRecordings';
import type { MenuEntry } from '../ui/contextMenu';
import { clipboardFailed, copiedMs, copyText, offerDownload, offerText } from '../ui/format';
import type { HistoryRow } from './history';

export function useRowActions(recordings: SavedRecordingsList, jobs: OwnerJobs, usable: boolean, select: (id: string) => void) {
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const [copyStatus, setCopyStatus] = useState('');
  const [playId, setPlayId] = useState<string | null>(null);
  const copy = useCallback(async (id: string, text: string) => {
    const ok = await copyText(text);
    setCopiedId(ok ? id : null);
    setCopyStatus(ok ? 'Copied' : clipboardFailed);
    setTimeout(() => {
      setCopiedId(null);
      setCopyStatus('');
    }, copiedMs);
  }, []);
  const saveAudio = useCallback(
    (row: HistoryRow) =>
      void recordings.exportRecording(row.recording.id).then(
        (blob) => {
          offerDownload(blob, recordingFileName(row.recording.metadata));
          recordings.markDownloaded(row.recording.id);
        },
        () => {},
      ),
    [recordings],
  );
  const retry = useMemo(
    () =>
      usable
        ? (row: HistoryRow) => {
            select(row.recording.id);
            void jobs.transcribe(row.recording);
          }
        : undefined,
    [usable, select, jobs],
  );
  const menu = useCallback(
    (row: HistoryRow, text: string): MenuEntry[] => {
      const entries: (MenuEntry | false)[] = [
        { label: 'Copy text', icon: <Copy size={14} />, disabled: !text, run: () => void copy(row.recording.id, text) },
        {
          label: 'Play audio',
          icon: <Play size={14} />,
          run: () => {
            select(row.recording.id);
            setPlayId(row.recording.id);
          },
        },
        usable && {
          label: row.job || row.successfulJob ? 'Transcribe again' : 'Transcribe',
          icon: <RefreshCw size={14} />,
          disabled: row.working,
          run: () => void jobs.transcribe(row.recording),
        },
        { kind: 'separator' },
        { label: 'Save audio…', icon: <Download size={14} />, run: () => saveAudio(row) },
        { label: 'Save text…', icon: <FileText size={14} />, disabled: !text, run: () => offerText(text, `velloran-dictate-${row.recording.id}-result.txt`) },
      ];
      return entries.filter((e): e is MenuEntry => e !== false);
    },
    [copy, select, usable, jobs, saveAudio],
  );
  return { copy, copiedId, copyStatus, saveAudio, retry, menu, playId, setPlayId };
}
