// "Process with a mode": runs any writing mode over one saved transcript as an idempotent
// operation of the service, with the context the mode would have captured, and lists every attempt
// with how it was made.
import { useEffect, useRef, useState } from 'react';
import { textDirection } from '../page/labels';
import { Copy } from 'lucide-react';
import { failureText } from '../bridge';
import type { ModeSettings } from '../replies';
import { ModesApi } from '../service/apis';
import { copyText } from '../ui/format';
import { ConsentNote } from './ConsentNote';
import {
  anyPending,
  canProcess,
  emptyContext,
  modelAttemptLine,
  nextRequest,
  processingLine,
  profileLine,
  withAttempt,
  type ContextFields,
  type ProcessingAttempt,
  type ProcessingRequest,
} from './processing';

function fieldLabel(key: keyof ContextFields, kind: string): string {
  if (key === 'application') return 'Application context';
  if (key === 'clipboard') return 'Clipboard context';
  return kind === 'command' ? 'Selected text to transform' : 'Selected text to use as context';
}

export function ProcessingPanel({ jobId, onChanged }: { jobId: string; onChanged: () => void }) {
  const [settings, setSettings] = useState<ModeSettings | null>(null);
  const [selected, setSelected] = useState('');
  const [context, setContext] = useState<ContextFields>(emptyContext);
  const [attempts, setAttempts] = useState<ProcessingAttempt[]>([]);
  const [error, setError] = useState('');
  const [sending, setSending] = useState(false);
  const [pending, setPending] = useState<ProcessingRequest | null>(null);
  const [open, setOpen] = useState(false);
  const generation = useRef(0);
  const changed = useRef(onChanged);
  changed.current = onChanged;

  useEffect(() => {
    const mine = ++generation.current;
    setPending(null);
    setContext(emptyContext());
    setAttempts([]);
    setError('');
    setSending(false);
    Promise.all([ModesApi.settings(), ModesApi.attempts(jobId)]).then(
      ([s, list]) => {
        if (generation.current !== mine) return;
        setSettings(s);
        setSelected(s.active);
        setAttempts(list);
      },
      (e) => generation.current === mine && setError(failureText(e, 'Processing attempts could not be loaded.')),
    );
    return () => {
      generation.current += 1;
    };
  }, [jobId]);

  // While an attempt is pending the list is read again a second after each change.
  const waiting = anyPending(attempts);
  useEffect(() => {
    if (!waiting) return;
    const mine = generation.current;
    const timer = setTimeout(() => {
      ModesApi.attempts(jobId).then(
        (list) => {
          if (generation.current !== mine) return;
          setAttempts(list);
          setError('');
          changed.current();
        },
        (e) => generation.current === mine && setError(failureText(e, 'Processing attempts could not be loaded.')),
      );
    }, 1000);
    return () => clearTimeout(timer);
  }, [attempts, waiting, jobId]);

  const wasWaiting = useRef(false);
  useEffect(() => {
    if (waiting && !wasWaiting.current) setOpen(true);
    else if (!waiting && wasWaiting.current) setOpen(false);
    wasWaiting.current = waiting;
  }, [waiting]);

  const profile = settings?.profiles.find((p) => p.id === selected);
  const disabled = sending || waiting;

  const process = async () => {
    if (!profile || sending || waiting) return;
    const request = nextRequest(pending, profile, context);
    setPending(request);
    setSending(true);
    setError('');
    const mine = generation.current;
    try {
      const attempt = await ModesApi.process(jobId, request);
      if (generation.current !== mine) return;
      setPending(null);
      setContext(emptyContext());
      setAttempts((list) => withAttempt(list, attempt));
      changed.current();
    } catch (e) {
      if (generation.current === mine) setError(failureText(e, 'Processing could not start. The original transcript is kept.'));
    } finally {
      if (generation.current === mine) setSending(false);
    }
  };

  const type = (key: keyof ContextFields, value: string) => {
    setContext((c) => ({ ...c, [key]: value }));
    setPending(null);
  };

  const readClipboard = async () => {
    setContext((c) => ({ ...c, clipboard: '' }));
    try {
      const text = await navigator.clipboard.readText();
      setContext((c) => ({ ...c, clipboard: text }));
    } catch {
      setError('Clipboard access unavailable. Paste the context into the field.');
    }
  };

  const copy = async (text: string) => {
    if (!(await copyText(text))) setError('Clipboard unavailable. Select the result and copy it manually.');
  };

  const policy = (profile?.context ?? {}) as Partial<Record<keyof ContextFields, boolean>>;
  const contextual = profile && profile.kind !== 'regular';

  return (
    <details className="processing-panel" open={open} onToggle={(e) => setOpen((e.currentTarget as HTMLDetailsElement).open)}>
      <summary>Process with a mode</summary>
      {settings && profile && (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void process();
          }}
        >
          <fieldset disabled={disabled}>
            <label>
              Processing mode
              <select
                className="field"
                aria-label="Processing mode"
                value={selected}
                onChange={(e) => {
                  setSelected(e.target.value);
                  setPending(null);
                }}
              >
                {settings.profiles.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.name}
                  </option>
                ))}
              </select>
            </label>
            <p className="settings-note">{profileLine(profile)}</p>
            <ConsentNote profile={profile} />
            {contextual &&
              (['selected_text', 'application', 'clipboard'] as const)
                .filter((key) => policy[key])
                .map((key) => (
                  <label key={key}>
                    {fieldLabel(key, profile.kind)}
                    <textarea
                      className="field"
                      aria-label={fieldLabel(key, profile.kind)}
                      rows={key === 'selected_text' ? 4 : 2}
                      dir={textDirection(context[key])}
                      value={context[key]}
                      onChange={(e) => type(key, e.target.value)}
                    />
                    {key === 'clipboard' && (
                      <button type="button" className="button small" onClick={() => void readClipboard()}>
                        Read clipboard
                      </button>
                    )}
                  </label>
                ))}
            <button type="submit" className="button primary small" disabled={!canProcess(profile, context)}>
              {pending ? 'Retry same request' : 'Process saved transcript'}
            </button>
          </fieldset>
        </form>
      )}
      {waiting && (
        <p className="settings-note" role="status">
          Processing… the original transcript remains available.
        </p>
      )}
      {error && (
        <p className="settings-note alert" role="alert">
          {error}
        </p>
      )}
      {attempts.length > 0 && (
        <ul className="processing-attempts" aria-label="Processing attempts">
          {[...attempts].reverse().map((a) => (
            <li key={a.id} className="processing-attempt">
              <strong>
                {a.profile.name} · revision {a.profile.revision ?? 1} · {new Date(a.created_at_ms).toLocaleString()}
              </strong>
              {a.state.state === 'succeeded' && (
                <>
                  <p dir={textDirection(a.state.text)}>{a.state.text}</p>
                  <button type="button" className="button small" onClick={() => void copy((a.state as { text: string }).text)}>
                    <Copy size={14} aria-hidden="true" /> Copy result
                  </button>
                </>
              )}
              {a.state.state === 'failed' && (
                <p className="settings-note alert" role="alert">
                  {a.state.error.message}
                </p>
              )}
              <details>
                <summary>Processing details</summary>
                <p>{processingLine(a)}</p>
                <pre className="mode-pre">{a.profile.instructions ?? ''}</pre>
                {(a.diagnostics?.model_attempts ?? []).map((m, i) => (
                  <p key={i}>{modelAttemptLine(m)}</p>
                ))}
                <p>Input transcript</p>
                <pre className="mode-pre" dir={textDirection(a.input_text ?? '')}>
                  {a.input_text ?? ''}
                </pre>
                {Object.entries(a.request?.context ?? {})
                  .filter(([, v]) => typeof v === 'string' && v !== '')
                  .map(([k, v]) => (
                    <div key={k}>
                      <p>{k.replace(/_/g, ' ')}</p>
                      <pre className="mode-pre" dir={textDirection(v)}>
                        {v}
                      </pre>
                    </div>
                  ))}
              </details>
            </li>
          ))}
        </ul>
      )}
    </details>
  );
}
