// The reader column of Home for one saved dictation: its text in up to four versions, the change
// view, copy, save, polish, clean-up and transcribe again, the player and how the text was made.
// The texts are chosen in transcriptText, the actions kept in transcriptActions.
import { useEffect, useRef, useState } from 'react';
import { ArrowLeft, Check, Copy, Mic, MoreHorizontal, RefreshCw, Sparkles, Wand2, FileText } from 'lucide-react';
import type { Job } from '../service/client';
import { jobProgressText } from '../session/delivery';
import type { RecordingRow } from '../session/savedRecordings';
import { languageName, textDirection } from '../page/labels';
import { ProblemBox, SegmentedChoice } from '../ui/blocks';
import { openContextMenu, type MenuEntry } from '../ui/contextMenu';
import { copiedMs, countWords, dayLabel, formatClock, offerText, timeLabel } from '../ui/format';
import { AudioPlayer, ChangeView } from './AudioPlayer';
import type { ModeSettings } from './dock';
import { ModeIcon } from './marks';
import { rawTextOf } from './history';
import { isSettled, type LiveProcessingResult } from './liveResults';
import { useCleanup, useCopy, useCorrectedText, usePolish } from './transcriptActions';
import { EarlierAttempts, MakingLine } from './TranscriptParts';
import { ProcessingPanel } from '../modes/ProcessingPanel';
import { heardLanguage, transcriptVersions, type VersionId } from './transcriptText';

export interface TranscriptDetailProps {
  recording: RecordingRow;
  job?: Job;
  history: Job[];
  mode: LiveProcessingResult | null;
  reloadModes: () => void;
  working: boolean;
  attempted: boolean;
  error: string | null;
  capabilityIssue: string | null;
  unavailable: string | null;
  view: string;
  onView: (v: VersionId) => void;
  playRequested: boolean;
  onPlayed: () => void;
  modes: ModeSettings | null;
  transcribeAgain?: () => void;
  updateJob: (job: Job) => Promise<void>;
  downloadAudio: () => void;
  openEngine?: () => void;
  back?: () => void;
}

export function TranscriptDetail(p: TranscriptDetailProps) {
  const { recording, job } = p;
  const succeeded = job?.status.state === 'succeeded';
  const result = job?.status.state === 'succeeded' ? job.status.result : null;
  const jobId = succeeded ? job.id : null;
  const { corrected, failed: correctedFailed, retry: retryCorrected } = useCorrectedText(jobId);
  const [changes, setChanges] = useState(false);
  const [details, setDetails] = useState(false);
  const [polished, setPolished] = useState(false);
  const [again, setAgain] = useState(false);
  const [reveal, setReveal] = useState(0);
  const cleanup = useCleanup(job, p.updateJob);
  const cleanupPending = cleanup.pending;

  const versions = transcriptVersions(job, p.mode, corrected);
  const shown = versions.find((v) => v.id === p.view) ?? versions[0];
  const text = result ? shown.text : '';
  const attempt = p.mode?.attempt;
  const profile = attempt?.profile;
  const originalUsed = attempt?.diagnostics?.original_used === true;
  const modePending = p.mode?.status === 'pending';
  const { copied, status, copy, later } = useCopy(text);
  const polishing = usePolish(job, profile, () => {
    p.onView('result');
    p.reloadModes();
  });
  const busyPolish = polishing.polishing || (!!result && modePending);
  const polish = polishing.polish;

  // Reveal effects: a finished transcribe-again, a finished polish.
  const wasWorking = useRef(p.working);
  useEffect(() => {
    if (wasWorking.current && !p.working && succeeded) {
      setAgain(true);
      setReveal((n) => n + 1);
      later(6000, () => setAgain(false));
    }
    wasWorking.current = p.working;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the timer helper is the same for the component's life
  }, [p.working, succeeded]);
  const wasPending = useRef(p.mode?.status);
  useEffect(() => {
    if (wasPending.current === 'pending' && p.mode?.status === 'succeeded') {
      setPolished(true);
      setReveal((n) => n + 1);
      later(copiedMs, () => setPolished(false));
    }
    wasPending.current = p.mode?.status;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the timer helper is the same for the component's life
  }, [p.mode?.status]);

  const language = heardLanguage(job) ?? recording.language;
  const earlier = p.history.filter((h) => h.id !== job?.id);
  const anyEarlierSucceeded = earlier.some((h) => h.status.state === 'succeeded');
  const showDetails = details || (job?.status.state === 'failed' && anyEarlierSucceeded);
  const supers = p.modes?.profiles.filter((m) => m.kind === 'super') ?? [];
  const duration = formatClock(recording.duration);
  const saveText = (value: string, version: string) => offerText(value, `velloran-dictate-${recording.id}-${version}.txt`);

  const textMenu = (value: string, version: string): (MenuEntry | null)[] => {
    const selection = window.getSelection()?.toString().trim() ?? '';
    return [
      selection ? { label: 'Copy selection', run: () => void copy(selection) } : null,
      { label: 'Copy text', hint: 'Ctrl+C', disabled: !value, run: () => void copy(value) },
      { kind: 'separator' },
      { label: 'Save text…', disabled: !value, run: () => saveText(value, version) },
      p.transcribeAgain ? { label: 'Transcribe again', disabled: p.working, run: p.transcribeAgain } : null,
    ];
  };
  const moreMenu = (event: React.MouseEvent) =>
    openContextMenu(event, [
      { label: 'Save text…', disabled: !text, run: () => saveText(text, shown?.id ?? 'result') },
      { label: 'Save audio…', run: p.downloadAudio },
      result && { kind: 'separator' },
      result && {
        label: cleanup.cleanup?.state === 'succeeded' && cleanup.cleanup.cleaned_text ? 'Redo cleanup' : 'Clean up',
        disabled: !cleanup.available || cleanup.cleaning || cleanupPending,
        run: () => void cleanup.start(),
      },
      ...(result
        ? supers.filter((m) => m.id !== profile?.id).map((m) => ({ label: `Polish with ${m.name}`, disabled: busyPolish, run: () => void polish(m.id) }))
        : []),
    ]);

  const diag = attempt?.diagnostics;
  const delivery = p.mode?.delivery;
  const canShowChanges = shown?.id === 'result' && profile?.kind === 'super' && !originalUsed && shown.text !== rawTextOf(job);

  return (
    <article className="detail" aria-label="Transcript">
      <header className="detail-head">
        {p.back && (
          <button type="button" className="button ghost small back" onClick={p.back}>
            <ArrowLeft size={14} aria-hidden="true" className="mirror" /> Back to history
          </button>
        )}
        <h2>
          {dayLabel(recording.createdAt)}, {timeLabel(recording.createdAt)}
        </h2>
        <div className="chips">
          <span className="badge">{duration}</span>
          {countWords(text) > 0 && <span className="badge">{countWords(text)} words</span>}
          <span className="badge">{languageName(language)}</span>
          {profile && profile.kind !== 'regular' && (
            <span className="badge">
              <ModeIcon kind={profile.kind} size={12} /> {profile.name}
            </span>
          )}
        </div>
        {versions.length > 1 && (
          <SegmentedChoice
            label="Transcript version"
            options={versions.map((v) => ({
              id: v.id,
              label: v.label,
              icon:
                v.id === 'raw' ? (
                  <Mic size={13} aria-hidden="true" />
                ) : v.id === 'result' ? (
                  <Sparkles size={13} aria-hidden="true" />
                ) : (
                  <FileText size={13} aria-hidden="true" />
                ),
            }))}
            value={shown.id}
            onChange={(id) => {
              p.onView(id);
              setChanges(false);
            }}
          />
        )}
      </header>

      <div className="notices">
        {polishing.error && <p className="notice danger">{polishing.error}</p>}
        {p.capabilityIssue && <p className="notice warn">{p.capabilityIssue}</p>}
        {p.error && <p className="notice danger">{p.error}</p>}
        {correctedFailed && <ProblemBox title="Corrections and snippets could not be loaded" keeps="What was heard is unaffected." onRetry={retryCorrected} />}
        {result && p.mode?.status === 'unavailable' && (
          <ProblemBox title="Processed result could not be loaded" keeps="The original transcript is still available." onRetry={p.reloadModes} />
        )}
        {attempt?.state.state === 'failed' && (
          <p className="notice warn">
            {profile?.name ?? 'Mode'} failed: {attempt.state.error.message} Showing the original transcript.
          </p>
        )}
        {originalUsed && <p className="notice warn">Polishing unavailable. Using the original with your corrections and snippets.</p>}
        {delivery?.original_used && delivery.attempt_id && delivery.attempt_id !== attempt?.id && (
          <p className="notice">The original was {delivery.pasted ? 'inserted' : delivery.copied ? 'copied' : 'kept'}. This later result is available here.</p>
        )}
        {cleanup.error && <p className="notice danger">{cleanup.error}</p>}
        {cleanup.cleanup?.state === 'failed' && <p className="notice danger">Cleanup failed: {cleanup.cleanup.error?.message}</p>}
      </div>

      <div className="paper">
        {result && (
          <div className="paper-tools">
            {canShowChanges && (
              <button type="button" className="button ghost small" aria-pressed={changes} onClick={() => setChanges((c) => !c)}>
                {changes ? 'Hide changes' : 'Show changes'}
              </button>
            )}
            {text && (
              <button
                type="button"
                className="icon-button small"
                aria-label={`Copy the ${shown.label.toLowerCase()} transcript`}
                title="Copy this version"
                onClick={() => void copy(text)}
              >
                {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
              </button>
            )}
          </div>
        )}
        {p.working && (
          <p className="paper-line">
            <span className="spinner small" aria-hidden="true" />
            {job ? `${jobProgressText(job)} Your saved ${duration} recording stays available.` : 'Sending your saved recording for transcription…'}
          </p>
        )}
        {again && <p className="paper-line success">Transcribed again — it wasn’t pasted anywhere, so it’s ready to copy.</p>}
        {result && busyPolish && (
          <p className="paper-line">
            {diag?.fallback_attempted ? 'Trying the backup polishing model…' : 'Polishing…'} You can copy what you said while polishing finishes.
            {!isSettled(p.mode ?? undefined) && p.view === 'result' && (
              <button type="button" className="link" onClick={() => p.onView('raw')}>
                Use original transcript
              </button>
            )}
          </p>
        )}
        {result && p.mode?.status === 'loading' && <p className="paper-line">Checking the saved mode result…</p>}
        {cleanupPending && <p className="paper-line">Cleaning up… If it was interrupted, asking again does not start a second call.</p>}
        {result && !busyPolish && !isSettled(p.mode ?? undefined) && p.mode?.status !== 'loading' && p.view === 'result' && (
          <button type="button" className="button ghost small" onClick={() => p.onView('raw')}>
            Use original transcript
          </button>
        )}
        {job?.status.state === 'failed' && !p.working && (
          <div className="paper-state">
            <strong>This dictation couldn’t be transcribed</strong>
            <p>
              {job.status.error.message} Your {duration} recording is saved — nothing is lost.
            </p>
          </div>
        )}
        {!job && !p.working && p.attempted && (
          <div className="paper-state">
            <strong>Waiting for an answer</strong>
            <p>
              Submission was not acknowledged. The audio is saved and the request is kept; retrying checks the same recording and resumes the same request
              rather than starting a second one.
            </p>
          </div>
        )}
        {!job && !p.working && !p.attempted && (
          <div className="paper-state">
            <strong>Not transcribed yet</strong>
            <p>{p.unavailable ?? 'This audio is saved and has not been transcribed yet. Transcribe it when you are ready.'}</p>
          </div>
        )}
        {result ? (
          <div
            key={reveal}
            className={`transcript${reveal ? ' reveal' : ''}`}
            role="region"
            aria-label={`${shown.label} transcript`}
            dir={text ? textDirection(text) : undefined}
            lang={language === 'he' ? 'he' : undefined}
            onContextMenu={(e) => openContextMenu(e, textMenu(text, shown.id))}
          >
            {changes && canShowChanges ? (
              <>
                <p className="change-key" dir="ltr">
                  Compared with As spoken · <del>Removed</del> · <ins>Added</ins>. Copy saves the selected version.
                </p>
                <p>
                  <ChangeView before={rawTextOf(job)} after={text} />
                </p>
              </>
            ) : text ? (
              <p>{text}</p>
            ) : (
              <p className="faint">No speech was heard in this recording.</p>
            )}
          </div>
        ) : p.working ? (
          <div className="skeleton">
            <i style={{ width: '94%' }} />
            <i style={{ width: '88%' }} />
            <i style={{ width: '62%' }} />
          </div>
        ) : (
          <p className="faint">No text yet.</p>
        )}
        <footer className="paper-foot">
          {result ? (
            <>
              <button type="button" className="button primary" disabled={!text} onClick={() => void copy(text)}>
                {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />} {copied ? 'Copied' : 'Copy'}
              </button>
              {supers.length > 0 && profile?.kind !== 'command' && (
                <button type="button" className="button" disabled={busyPolish} onClick={() => void polish(null)}>
                  {busyPolish ? <span className="spinner small" aria-hidden="true" /> : <Wand2 size={14} aria-hidden="true" />}
                  {busyPolish ? 'Polishing…' : polished ? 'Polished' : profile?.kind === 'super' ? 'Polish again' : 'Polish'}
                </button>
              )}
              <button
                type="button"
                className="button"
                disabled={!p.transcribeAgain || p.working}
                title={p.transcribeAgain ? 'Transcribe the saved audio again. Nothing is pasted.' : (p.unavailable ?? undefined)}
                onClick={p.transcribeAgain}
              >
                <RefreshCw size={14} aria-hidden="true" /> Transcribe again
              </button>
            </>
          ) : (
            <>
              <button
                type="button"
                className="button primary"
                disabled={!p.transcribeAgain || p.working}
                title={p.transcribeAgain ? undefined : (p.unavailable ?? undefined)}
                onClick={p.transcribeAgain}
              >
                {p.working ? 'Transcribing…' : job || p.attempted ? 'Transcribe again' : 'Transcribe'}
              </button>
              {!p.working && (
                <button type="button" className="button" disabled={!p.openEngine} onClick={p.openEngine}>
                  Try another model
                </button>
              )}
            </>
          )}
          <button type="button" className="icon-button" aria-label="More actions" title="More" onClick={moreMenu}>
            <MoreHorizontal size={16} aria-hidden="true" />
          </button>
          {text && (
            <span className="key-hint" dir="ltr" title="Copies this version when nothing is selected">
              <kbd>Ctrl</kbd>
              <kbd>C</kbd>
            </span>
          )}
          <span className="copy-status" role="status">
            {status}
          </span>
        </footer>
      </div>

      {recording.url && (
        <AudioPlayer
          url={recording.url}
          durationMs={recording.duration}
          label="saved audio"
          playRequested={p.playRequested}
          onPlayed={p.onPlayed}
          onSave={p.downloadAudio}
        />
      )}

      <MakingLine job={job} mode={p.mode} earlier={earlier.length} showDetails={showDetails} toggleDetails={() => setDetails((d) => !d)} />

      {showDetails && result && job && <ProcessingPanel key={job.id} jobId={job.id} onChanged={p.reloadModes} />}

      {showDetails && earlier.length > 0 && <EarlierAttempts earlier={earlier} textMenu={textMenu} />}
    </article>
  );
}
