// The guide's practice step: one real dictation of a sample sentence, compared word by word.
import { useEffect, useRef, useState } from 'react';
import { Check, Mic } from 'lucide-react';
import { productName } from '../bridge';
import { textDirection } from '../page/labels';
import { KeyCaps } from '../shortcuts/capture';
import { alignWords, practiceSentence, type Outcome } from './logic';

export interface DictationView {
  state: string;
  sessionId: string | null;
  transcript: string | null;
  problem: string | null;
  levels: number[];
  start: () => void;
  stop: () => void;
}

const activeStates = new Set(['requesting', 'capturing', 'saving', 'saved', 'queued', 'transcribing']);

export function Practice({
  language,
  engine,
  chord,
  bound,
  toggle,
  held,
  dictation,
  onOutcome,
}: {
  language: string;
  engine: string;
  // The recording shortcut as shown; none where the desktop runs the commands on its own (`bound`).
  chord: string | null;
  bound: boolean;
  toggle: boolean;
  held: boolean;
  dictation: DictationView;
  onOutcome: (o: Outcome) => void;
}) {
  const [tracked, setTracked] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [n, setN] = useState(0);
  const judged = useRef('');
  const { state, sessionId } = dictation;
  useEffect(() => {
    if (sessionId && (state === 'requesting' || state === 'capturing') && sessionId !== tracked) {
      setTracked(sessionId);
      setResult(null);
      setFailure(null);
    }
  }, [sessionId, state, tracked]);
  useEffect(() => {
    if (!tracked || sessionId !== tracked || judged.current === `${tracked}:${state}`) return;
    if (state === 'success' && dictation.transcript?.trim()) {
      judged.current = `${tracked}:${state}`;
      setResult(dictation.transcript);
      onOutcome('passed');
    } else if (state === 'error') {
      judged.current = `${tracked}:${state}`;
      setFailure(dictation.problem ?? 'The dictation did not finish. Your audio is saved.');
      onOutcome('failed');
    }
  }, [tracked, sessionId, state, dictation.transcript, dictation.problem, onOutcome]);
  const mine = tracked !== null && sessionId === tracked;
  const active = mine && activeStates.has(state);
  const sentence = practiceSentence(language, n);
  const comparison = result ? alignWords(sentence, result) : null;
  const again = () => {
    setResult(null);
    setFailure(null);
    dictation.start();
  };
  const level = dictation.levels.at(-1) ?? 0;
  const capturing = mine && state === 'capturing';
  const shortcut = bound ? 'the shortcut you added in your desktop’s keyboard settings' : 'the shortcut';
  return (
    <>
      <h1 tabIndex={-1}>Now say something</h1>
      <p>
        {chord || bound
          ? toggle
            ? `Press ${shortcut} and read the sentence out loud, then press it again.`
            : `Hold ${shortcut} and read the sentence out loud, then let go.`
          : 'Start the recording below and read the sentence out loud.'}{' '}
        Your words replace it. Transcribing with {engine}.
      </p>
      <div className="guide-stage">
        {bound ? (
          <span>{capturing ? 'Got it — keep talking' : 'Waiting for your desktop’s shortcut'}</span>
        ) : chord ? (
          <>
            <KeyCaps chord={chord} held={held} />
            <span>{held ? 'Got it — keep talking' : toggle ? 'Press to start' : 'Hold and speak'}</span>
          </>
        ) : (
          <span>Your shortcut settings could not be read. Use the button below instead.</span>
        )}
        <span className="badge">{held || capturing ? 'Live' : 'Ready'}</span>
      </div>
      {/* The quote's accent edge belongs to the window's layout, its words to their own direction. */}
      <blockquote aria-label={result ? 'What you said' : 'Sentence to read aloud'}>
        <p dir={textDirection(result ?? sentence)}>{result ?? sentence}</p>
      </blockquote>
      {mine && (
        <p role="status" className="guide-phase">
          {state === 'requesting' && 'Opening the microphone…'}
          {state === 'capturing' && (
            <>
              <span className="guide-ring" style={{ transform: `scale(${1 + level})` }} aria-hidden="true" />
              Listening — your audio is already being written to disk.
              <span className="guide-wave" aria-hidden="true">
                {dictation.levels.map((l, i) => (
                  <i key={i} style={{ height: Math.max(2, Math.round(l * 22)) }} />
                ))}
              </span>
            </>
          )}
          {state === 'saving' && 'Saving the recording…'}
          {state === 'saved' && !result && `Audio saved. Handing it to ${engine}…`}
          {(state === 'queued' || state === 'transcribing') && (
            <>
              Transcribing with {engine}… <progress />
            </>
          )}
          {result && (
            <>
              <Check size={14} aria-hidden="true" /> That is what {productName} heard. It is on the clipboard too; started from another application, it types
              the text in for you.
            </>
          )}
        </p>
      )}
      {comparison && (
        <>
          <p className="guide-words" dir={textDirection(sentence)}>
            {comparison.cells.map((c, i) => (
              <span key={i} data-status={c.status}>
                {c.text}
              </span>
            ))}
          </p>
          <p>
            {comparison.matched} of {comparison.expected} words from the prompt came back, ignoring punctuation and capitalisation. One sentence read once is
            not a measure of a model — judge it on your own dictation, and change model any time in Settings → Speech engine.
          </p>
        </>
      )}
      <div className="guide-actions">
        {active ? (
          <button type="button" className="button" onClick={dictation.stop}>
            Stop now
          </button>
        ) : (
          <button type="button" className="button primary" onClick={again}>
            <Mic size={14} aria-hidden="true" /> {result || failure ? 'Try again' : 'Record without the shortcut'}
          </button>
        )}
        {!active && (result || failure) && (
          <button
            type="button"
            className="button"
            onClick={() => {
              setN((x) => x + 1);
              setResult(null);
              setFailure(null);
            }}
          >
            Different sentence
          </button>
        )}
      </div>
      {failure ? (
        <p role="alert">{failure} Your audio was kept, so nothing was lost.</p>
      ) : !result && dictation.problem ? (
        <p role="alert">{dictation.problem}</p>
      ) : null}
    </>
  );
}
