// The reader column of Home for one saved dictation: its text in up to four versions, the change
// view, copy, save, polish, clean-up and transcribe again, the player and how the text was made.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ArrowLeft, Check, Copy, Mic, MoreHorizontal, RefreshCw, Sparkles, Wand2, FileText } from 'lucide-react';
import { ModesApi, emptyCapturedContext } from '../service/apis';
import { envelope, idSegment, JobsApi, serviceFetch, type Job } from '../service/client';
import { jobProgressText } from '../session/delivery';
import type { RecordingRow } from '../session/savedRecordings';
import { languageDirection, languageName, modelDisplayName, textModelShortName } from '../page/labels';
import { ProblemBox, SegmentedChoice } from '../ui/blocks';
import { openContextMenu, type MenuEntry } from '../ui/contextMenu';
import { clipboardFailed, copiedMs, copyText, countWords, dayLabel, formatClock, offerText, timeLabel } from '../ui/format';
import { AudioPlayer, ChangeView } from './AudioPlayer';
import { ModeIcon, type ModeProfile, type ModeSettings } from './dock';
import { rawTextOf } from './history';
import { isSettled, type LiveProcessingResult } from './liveResults';

export type VersionId = 'result' | 'raw' | 'corrected' | 'cleaned';
export interface Version {
  id: VersionId;
  label: string;
  text: string;
}

type Cleanup = { state?: string; cleaned_text?: string; error?: { message?: string } };
const cleanupOf = (job: Job | undefined): Cleanup | undefined =>
  job?.status.state === 'succeeded' ? ((job.status.result as { cleanup?: Cleanup }).cleanup ?? undefined) : undefined;

export function transcriptVersions(job: Job | undefined, mode: LiveProcessingResult | null, corrected: string): Version[] {
  const raw = rawTextOf(job);
  const attempt = mode?.attempt;
  const modeText = attempt?.state.state === 'succeeded' ? attempt.state.text : null;
  const kind = attempt?.profile?.kind;
  const out: Version[] = [];
  if (modeText !== null && (modeText !== raw || (kind !== undefined && kind !== 'regular'))) {
    const label = attempt?.diagnostics?.original_used ? 'Original' : kind === 'super' ? 'Polished' : kind === 'command' ? 'Command result' : 'Corrected';
    out.push({ id: 'result', label, text: modeText });
  }
  out.push({ id: 'raw', label: 'As spoken', text: raw });
  if (corrected && corrected !== raw && corrected !== modeText && kind !== 'regular') out.push({ id: 'corrected', label: 'Corrected', text: corrected });
  const cleanup = cleanupOf(job);
  if (cleanup?.state === 'succeeded' && cleanup.cleaned_text) out.push({ id: 'cleaned', label: 'Cleaned', text: cleanup.cleaned_text });
  return out;
}

export function pickPolishProfile(modes: ModeSettings, requested: string | null, current: ModeProfile | undefined): ModeProfile | undefined {
  const supers = modes.profiles.filter((p) => p.kind === 'super');
  return (
    (requested ? modes.profiles.find((p) => p.id === requested) : undefined) ??
    (current?.kind === 'super' ? modes.profiles.find((p) => p.id === current.id) : undefined) ??
    supers.find((p) => p.id === modes.active) ??
    supers[0]
  );
}

export const seconds = (ms: number) => (ms / 1000 < 10 ? (ms / 1000).toFixed(2) : (ms / 1000).toFixed(1));

async function cleanupRequest(path: string, init: RequestInit = {}): Promise<Job> {
  const fallback = 'Cleanup request failed. Your original transcript remains available.';
  const reply = await serviceFetch(path, init);
  const body = (await reply.json().catch(() => null)) as { api_version?: string; data?: unknown; error?: { message?: string } } | null;
  if (!reply.ok || body?.api_version !== '1' || body.data === undefined) throw new Error(body?.error?.message || fallback);
  return body.data as Job;
}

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
  const [corrected, setCorrected] = useState('');
  const [correctedFailed, setCorrectedFailed] = useState(false);
  const [correctedRound, setCorrectedRound] = useState(0);
  const [copied, setCopied] = useState(false);
  const [status, setStatus] = useState('');
  const [changes, setChanges] = useState(false);
  const [details, setDetails] = useState(false);
  const [polishing, setPolishing] = useState(false);
  const [polishError, setPolishError] = useState<string | null>(null);
  const [polished, setPolished] = useState(false);
  const [cleanupChoices, setCleanupChoices] = useState<{ configured: boolean; selection: unknown }[]>([]);
  const [cleaning, setCleaning] = useState(false);
  const [cleanupError, setCleanupError] = useState<string | null>(null);
  const [again, setAgain] = useState(false);
  const [reveal, setReveal] = useState(0);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const later = (ms: number, step: () => void) => timers.current.push(setTimeout(step, ms));
  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const jobId = succeeded ? job.id : null;
  useEffect(() => {
    if (!jobId) {
      setCorrected('');
      return;
    }
    const abort = new AbortController();
    JobsApi.processed(jobId).then(
      (d) => {
        if (abort.signal.aborted) return;
        setCorrected(typeof d.text === 'string' ? d.text : '');
        setCorrectedFailed(false);
      },
      () => !abort.signal.aborted && setCorrectedFailed(true),
    );
    return () => abort.abort();
  }, [jobId, correctedRound]);

  useEffect(() => {
    let live = true;
    cleanupRequest('/api/v1/cleanup/providers').then(
      (list) => live && Array.isArray(list) && setCleanupChoices(list as unknown as typeof cleanupChoices),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  // A pending cleanup is followed until it settles.
  const cleanup = cleanupOf(job);
  const cleanupPending = cleanup?.state === 'pending';
  const { updateJob } = p;
  useEffect(() => {
    if (!jobId || !cleanupPending) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout>;
    const poll = () =>
      JobsApi.get(jobId).then(
        (next) => {
          if (!live) return;
          setCleanupError(null);
          void updateJob(next);
          if (cleanupOf(next)?.state === 'pending') timer = setTimeout(poll, 1000);
        },
        () => {
          if (!live) return;
          setCleanupError('Cleanup status could not be refreshed. The original transcript is available; retrying is safe.');
          timer = setTimeout(poll, 1000);
        },
      );
    timer = setTimeout(poll, 500);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [jobId, cleanupPending, updateJob]);

  // Reveal effects: a finished transcribe-again, a finished polish.
  const wasWorking = useRef(p.working);
  useEffect(() => {
    if (wasWorking.current && !p.working && succeeded) {
      setAgain(true);
      setReveal((n) => n + 1);
      later(6000, () => setAgain(false));
    }
    wasWorking.current = p.working;
  }, [p.working, succeeded]);
  const wasPending = useRef(p.mode?.status);
  useEffect(() => {
    if (wasPending.current === 'pending' && p.mode?.status === 'succeeded') {
      setPolished(true);
      setReveal((n) => n + 1);
      later(copiedMs, () => setPolished(false));
    }
    wasPending.current = p.mode?.status;
  }, [p.mode?.status]);

  const versions = transcriptVersions(job, p.mode, corrected);
  const shown = versions.find((v) => v.id === p.view) ?? versions[0];
  const text = result ? shown.text : '';
  const attempt = p.mode?.attempt;
  const profile = attempt?.profile;
  const originalUsed = attempt?.diagnostics?.original_used === true;
  const modePending = p.mode?.status === 'pending';
  const busyPolish = polishing || (!!result && modePending);
  const language = (result?.transcript as { input_language?: string } | undefined)?.input_language ?? recording.language;
  const earlier = p.history.filter((h) => h.id !== job?.id);
  const anyEarlierSucceeded = earlier.some((h) => h.status.state === 'succeeded');
  const showDetails = details || (job?.status.state === 'failed' && anyEarlierSucceeded);
  const supers = p.modes?.profiles.filter((m) => m.kind === 'super') ?? [];
  const duration = formatClock(recording.duration);

  const copy = useCallback(async (value: string) => {
    if (await copyText(value)) {
      setCopied(true);
      setStatus('Copied');
    } else setStatus(clipboardFailed);
    timers.current.push(
      setTimeout(() => {
        setCopied(false);
        setStatus('');
      }, copiedMs),
    );
  }, []);
  const saveText = (value: string, version: string) => offerText(value, `velloran-dictate-${recording.id}-${version}.txt`);

  // Ctrl+C copies the shown version when nothing else would be copied.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey || event.key.toLowerCase() !== 'c' || !text) return;
      const active = document.activeElement as HTMLElement | null;
      if (active && (active.matches('input, textarea, select') || active.isContentEditable)) return;
      if ((window.getSelection()?.toString() ?? '') !== '' || document.querySelector('[aria-modal=true]')) return;
      event.preventDefault();
      void copy(text);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [text, copy]);

  const polish = async (requested: string | null) => {
    if (!job || polishing) return;
    setPolishing(true);
    setPolishError(null);
    try {
      const modes = (await ModesApi.settings()) as ModeSettings;
      const chosen = pickPolishProfile(modes, requested, profile as ModeProfile | undefined);
      if (!chosen) {
        setPolishError('Choose a Super profile in Settings → Modes.');
        return;
      }
      await ModesApi.process(job.id, { operation_id: crypto.randomUUID(), profile_id: chosen.id, profile_revision: chosen.revision, context: emptyCapturedContext() });
      p.onView('result');
      p.reloadModes();
    } catch (error) {
      setPolishError(error instanceof Error ? error.message : String(error));
    } finally {
      setPolishing(false);
    }
  };

  const configuredCleanup = cleanupChoices.find((c) => c.configured);
  const startCleanup = async () => {
    if (!job || cleaning || !configuredCleanup) return;
    setCleaning(true);
    try {
      const next = await cleanupRequest(`/api/v1/jobs/${idSegment(job.id, 'job ID')}/cleanup`, { method: 'POST', ...envelope(configuredCleanup.selection) });
      setCleanupError(null);
      await p.updateJob(next);
    } catch (error) {
      setCleanupError(error instanceof Error && error.message ? error.message : 'Cleanup failed. The original transcript is available.');
    } finally {
      setCleaning(false);
    }
  };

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
        label: cleanup?.state === 'succeeded' && cleanup.cleaned_text ? 'Redo cleanup' : 'Clean up',
        disabled: !configuredCleanup || cleaning || cleanupPending,
        run: () => void startCleanup(),
      },
      ...(result ? supers.filter((m) => m.id !== profile?.id).map((m) => ({ label: `Polish with ${m.name}`, disabled: busyPolish, run: () => void polish(m.id) })) : []),
    ]);

  const delivery = p.mode?.delivery;
  const diag = attempt?.diagnostics;
  const transcript = result?.transcript as { selection?: { model?: string }; execution_location?: string } | undefined;
  const canShowChanges = shown?.id === 'result' && profile?.kind === 'super' && !originalUsed && shown.text !== rawTextOf(job);

  return (
    <article className="detail" aria-label="Transcript">
      <header className="detail-head">
        {p.back && (
          <button type="button" className="button ghost small back" onClick={p.back}>
            <ArrowLeft size={14} aria-hidden="true" /> Back to history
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
            options={versions.map((v) => ({ id: v.id, label: v.label, icon: v.id === 'raw' ? <Mic size={13} aria-hidden="true" /> : v.id === 'result' ? <Sparkles size={13} aria-hidden="true" /> : <FileText size={13} aria-hidden="true" /> }))}
            value={shown.id}
            onChange={(id) => {
              p.onView(id);
              setChanges(false);
            }}
          />
        )}
      </header>

      <div className="notices">
        {polishError && <p className="notice danger">{polishError}</p>}
        {p.capabilityIssue && <p className="notice warn">{p.capabilityIssue}</p>}
        {p.error && <p className="notice danger">{p.error}</p>}
        {correctedFailed && <ProblemBox title="Corrections and snippets could not be loaded" keeps="What was heard is unaffected." onRetry={() => setCorrectedRound((n) => n + 1)} />}
        {result && p.mode?.status === 'unavailable' && <ProblemBox title="Processed result could not be loaded" keeps="The original transcript is still available." onRetry={p.reloadModes} />}
        {attempt?.state.state === 'failed' && (
          <p className="notice warn">
            {profile?.name ?? 'Mode'} failed: {attempt.state.error.message} Showing the original transcript.
          </p>
        )}
        {originalUsed && <p className="notice warn">Polishing unavailable. Using the original with your corrections and snippets.</p>}
        {delivery?.original_used && delivery.attempt_id && delivery.attempt_id !== attempt?.id && (
          <p className="notice">The original was {delivery.pasted ? 'inserted' : delivery.copied ? 'copied' : 'kept'}. This later result is available here.</p>
        )}
        {cleanupError && <p className="notice danger">{cleanupError}</p>}
        {cleanup?.state === 'failed' && <p className="notice danger">Cleanup failed: {cleanup.error?.message}</p>}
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
              <button type="button" className="icon-button small" aria-label={`Copy the ${shown.label.toLowerCase()} transcript`} title="Copy this version" onClick={() => void copy(text)}>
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
            <p>Submission was not acknowledged. The audio is saved and the request is kept; retrying checks the same recording and resumes the same request rather than starting a second one.</p>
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
            dir={text ? languageDirection(language) : 'auto'}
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
              <button type="button" className="button" disabled={!p.transcribeAgain || p.working} title={p.transcribeAgain ? 'Transcribe the saved audio again. Nothing is pasted.' : (p.unavailable ?? undefined)} onClick={p.transcribeAgain}>
                <RefreshCw size={14} aria-hidden="true" /> Transcribe again
              </button>
            </>
          ) : (
            <>
              <button type="button" className="button primary" disabled={!p.transcribeAgain || p.working} title={p.transcribeAgain ? undefined : (p.unavailable ?? undefined)} onClick={p.transcribeAgain}>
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

      {recording.url && <AudioPlayer url={recording.url} durationMs={recording.duration} label="saved audio" playRequested={p.playRequested} onPlayed={p.onPlayed} onSave={p.downloadAudio} />}

      <p className="making">
        {result ? (
          <>
            Heard by {modelDisplayName(transcript?.selection?.model ?? '')} {transcript?.execution_location === 'cloud' ? 'in the cloud' : 'on this PC'}
          </>
        ) : (
          'Audio kept on this PC'
        )}
        {p.mode?.status === 'succeeded' && (profile?.kind === 'super' || profile?.kind === 'command') && !originalUsed && (
          <>
            {profile.kind === 'super' ? ' · Polished' : ' · Command run'}
            {(diag?.selected_model?.model ?? profile.text_model?.model) && ` by ${textModelShortName(diag?.selected_model?.model ?? profile.text_model!.model)}`}
            {diag?.processing_ms !== undefined && ` in ${seconds(diag.processing_ms)} s`}
            {diag?.reused_draft && (diag.prepared_at_release ? ', using work prepared at release' : ', using work prepared while you spoke')}
            {attempt?.state.state === 'succeeded' && attempt.state.text === rawTextOf(job) && ' · The model returned the original wording.'}
          </>
        )}
        {delivery &&
          ` · ${delivery.pasted ? `Pasted${delivery.app ? ` into ${delivery.app}` : ''}${typeof attempt?.stop_to_delivery_ms === 'number' ? ` ${(attempt.stop_to_delivery_ms / 1000).toFixed(1)} s after you stopped` : ''}` : delivery.copied ? 'Copied — automatic paste wasn’t available' : 'Not pasted'}`}
        {result && ' · Audio kept on this PC'}
        {(job || earlier.length > 0) && (
          <>
            {' '}
            <button type="button" className="link" aria-expanded={showDetails} onClick={() => setDetails((d) => !d)}>
              {showDetails ? 'Hide details' : 'Details'}
            </button>
            {earlier.length > 0 && ` · ${earlier.length} earlier attempt${earlier.length === 1 ? '' : 's'}`}
          </>
        )}
      </p>

      {showDetails && earlier.length > 0 && (
        <section className="earlier" aria-label={`Earlier attempts (${earlier.length})`}>
          <h3>Earlier attempts ({earlier.length})</h3>
          {earlier.map((h) => {
            const model = ((h.request.options as { selection?: { model?: string } }).selection?.model ?? '') as string;
            return (
              <div key={h.id} className="earlier-attempt">
                <time>{new Date(h.created_at_ms).toLocaleString()}</time> <span className="badge">{modelDisplayName(model)}</span>
                {h.status.state === 'failed' && (
                  <>
                    <span className="badge danger">{h.status.error.code}</span> {h.status.error.message}
                  </>
                )}
                {h.status.state === 'succeeded' && (
                  <p dir={languageDirection(String((h.request.options as { input_language?: string }).input_language ?? 'en'))} onContextMenu={(e) => openContextMenu(e, textMenu(rawTextOf(h), `attempt-${h.id}`))}>
                    {rawTextOf(h)}
                  </p>
                )}
              </div>
            );
          })}
        </section>
      )}
    </article>
  );
}
