// "Try this mode": runs the draft's profile over one sample through the service's preview, which
// stores nothing.
import { useEffect, useRef, useState } from 'react';
import { textDirection } from '../page/labels';
import { failureText } from '../bridge';
import type { ModePreview } from '../replies';
import { ModesApi } from '../service/apis';
import { useReveal } from '../ui/reveal';
import type { EditableProfile } from './editor';
import { readSamples, sampleLabel, type Sample } from './samples';

export const trialSample = 'I need these things from the shop apples milk and bread new paragraph let’s meet Tuesday actually Thursday at three';

export function ModeTrial({ profile, ready }: { profile: EditableProfile; ready: boolean }) {
  const [text, setText] = useState(trialSample);
  const [selectedText, setSelectedText] = useState('');
  const [source, setSource] = useState('');
  const [samples, setSamples] = useState<Sample[]>([]);
  const [result, setResult] = useState<{ preview: ModePreview; key: string } | null>(null);
  const [running, setRunning] = useState(false);
  const [message, setMessage] = useState('');
  const messageShown = useReveal<HTMLParagraphElement>(message);
  const resultShown = useReveal<HTMLDivElement>(result);
  const counter = useRef(0);
  useEffect(
    () => () => {
      counter.current += 1;
    },
    [],
  );
  const key = JSON.stringify([profile, text, selectedText, source]);

  const choose = async () => {
    try {
      const found = (await readSamples()).slice(0, 20);
      setSamples(found);
      setMessage(found.length === 0 ? 'No completed transcripts are available yet. Paste a sample below.' : '');
    } catch {
      setMessage('Saved transcripts could not be loaded. You can paste a sample below.');
    }
  };

  const preview = async () => {
    const mine = ++counter.current;
    const startedWith = key;
    setRunning(true);
    setMessage('');
    try {
      const answer = await ModesApi.preview(profile, text, { application: '', selected_text: selectedText, clipboard: '' }, source || null);
      if (counter.current === mine) setResult({ preview: answer, key: startedWith });
    } catch (e) {
      if (counter.current === mine) setMessage(failureText(e, 'The preview failed.'));
    } finally {
      if (counter.current === mine) setRunning(false);
    }
  };

  const cloud = profile.text_model?.provider !== 'local' && profile.kind !== 'regular';
  const blocked = running || !ready || text.trim() === '' || (profile.kind === 'command' && selectedText.trim() === '');
  const ms = result?.preview.diagnostics?.processing_ms;

  return (
    <details className="mode-trial">
      <summary>
        Try this mode <small>Compare a sample before saving</small>
      </summary>
      <div>
        <button type="button" className="button small" onClick={() => void choose()}>
          Choose a saved transcript
        </button>
      </div>
      {samples.length > 0 && (
        <label>
          Sample source
          <select
            className="field"
            aria-label="Sample source"
            value={source}
            onChange={(e) => {
              const chosen = samples.find((s) => s.job === e.target.value);
              setSource(e.target.value);
              if (chosen) setText(chosen.text);
            }}
          >
            <option value="">Editable sample</option>
            {samples.map((s) => (
              <option key={s.job} value={s.job}>
                {sampleLabel(s, 65)}
              </option>
            ))}
          </select>
        </label>
      )}
      <label>
        Dictated text
        <textarea
          className="field"
          aria-label="Preview dictated text"
          rows={4}
          maxLength={20_000}
          dir={textDirection(text)}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setSource('');
          }}
        />
      </label>
      {profile.context?.selected_text && (
        <label>
          Selected text
          <textarea
            className="field"
            aria-label="Preview selected text"
            rows={3}
            dir={textDirection(selectedText)}
            value={selectedText}
            onChange={(e) => setSelectedText(e.target.value)}
          />
        </label>
      )}
      <p className="settings-note">
        Uses this draft’s settings and selected model. {cloud && 'This sends the sample to your cloud text provider.'} Application and clipboard context are
        empty in this preview.
      </p>
      <div>
        <button type="button" className="button primary small" disabled={blocked} onClick={() => void preview()}>
          {running ? 'Processing sample…' : 'Preview result'}
        </button>
      </div>
      {message && (
        <p ref={messageShown} className="settings-note alert" role="alert">
          {message}
        </p>
      )}
      {result && (
        <div ref={resultShown} className="trial-columns">
          <div>
            <h4>Original</h4>
            <p dir={textDirection(result.preview.input_text)}>{result.preview.input_text}</p>
          </div>
          <div>
            <h4>Result · {((ms ?? 0) / 1000).toFixed(2)} s</h4>
            <p dir={textDirection(result.preview.text)}>{result.preview.text}</p>
          </div>
        </div>
      )}
      {result && result.key !== key && (
        <p className="settings-note" role="status">
          Settings or sample changed. Preview again to compare the current draft.
        </p>
      )}
    </details>
  );
}
