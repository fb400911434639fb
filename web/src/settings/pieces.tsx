// Pieces the settings sections and the first-run guide share: the microphone picker, the key pill
// and the setup report that they poll.
import { useCallback, useEffect, useRef, useState } from 'react';
import { AlertTriangle, CheckCircle2, Loader2, RefreshCw } from 'lucide-react';
import { failureText } from '../bridge';
import type { Microphones } from '../replies';
import { MicrophonesApi } from '../service/apis';
import { SetupApi, type SetupReport } from '../service/client';
import { SegmentedChoice, SettingRow, Switch } from '../ui/blocks';
import { autoCheckTargets, setupMoving, type CloudEntry, type KeyState, type Report } from './engine';

export function MicrophonePicker({ disabled, onChange }: { disabled?: boolean; onChange?: (m: Microphones) => void }) {
  const [state, setState] = useState<Microphones>({ devices: [], selected_id: null, prefer_built_in: null });
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(true);
  const run = useCallback(
    async (step: () => Promise<Microphones>) => {
      setBusy(true);
      setError(null);
      try {
        const next = await step();
        setState(next);
        onChange?.(next);
      } catch (e) {
        setError(failureText(e, 'Cannot access microphone settings.'));
      }
      setBusy(false);
    },
    [onChange],
  );
  useEffect(() => {
    void run(MicrophonesApi.list);
    const media = navigator.mediaDevices;
    const changed = () => void run(MicrophonesApi.list);
    media?.addEventListener?.('devicechange', changed);
    return () => media?.removeEventListener?.('devicechange', changed);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const off = busy || disabled;
  const missing = state.selected_id !== null && !state.devices.some((d) => d.id === state.selected_id);
  return (
    <>
      <SettingRow
        title="Microphone device"
        detail="Used for your next recording. System default follows your operating system input. Stop recording before changing it."
        stacked
      >
        <select
          className="field"
          aria-label="Microphone device"
          disabled={off}
          value={state.selected_id ?? ''}
          onChange={(e) => void run(() => MicrophonesApi.select(e.target.value || null))}
        >
          <option value="">System default</option>
          {missing && <option value={state.selected_id!}>Selected microphone (unavailable)</option>}
          {state.devices.map((d) => (
            <option key={d.id} value={d.id}>
              {d.label}
            </option>
          ))}
        </select>
        <button type="button" className="button small" disabled={off} onClick={() => void run(MicrophonesApi.list)}>
          <RefreshCw size={14} aria-hidden="true" /> Refresh microphones
        </button>
      </SettingRow>
      {typeof state.prefer_built_in === 'boolean' && (
        <SettingRow title="Skip Bluetooth headset microphones">
          <Switch
            label="Skip Bluetooth headset microphones"
            on={state.prefer_built_in}
            disabled={off}
            onChange={(on) => void run(() => MicrophonesApi.preferBuiltIn(on))}
          />
        </SettingRow>
      )}
      {missing && <p role="status">The selected microphone is unavailable. Reconnect it or choose another input before recording.</p>}
      {error && (
        <p className="settings-note alert" role="alert">
          {error}
        </p>
      )}
    </>
  );
}

// Where an engine runs: the row with the local and cloud choice that the engine and text model
// sections both start with.
export function SideChoice({ title, value, onChange }: { title: string; value: 'local' | 'cloud'; onChange: (side: 'local' | 'cloud') => void }) {
  return (
    <SettingRow title={title}>
      <SegmentedChoice
        label={title}
        value={value}
        options={[
          { id: 'local', label: 'Local' },
          { id: 'cloud', label: 'Cloud' },
        ]}
        onChange={onChange}
      />
    </SettingRow>
  );
}

export function KeyPill({ state }: { state: KeyState }) {
  const Icon = state.label === 'Checking…' ? Loader2 : state.tone === 'ok' ? CheckCircle2 : AlertTriangle;
  return (
    <span className={`key-pill ${state.tone}`}>
      <Icon size={12} aria-hidden="true" className={state.label === 'Checking…' ? 'spin' : undefined} /> {state.label}
    </span>
  );
}

// The setup report, polled every 2 s while something moves, else every 6 s.
export function useSetupReport(interval = 2000) {
  const [report, setReport] = useState<Report | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [tick, setTick] = useState(0);
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout>;
    SetupApi.load().then(
      (r) => {
        if (!live) return;
        setReport(r);
        setError(null);
        timer = setTimeout(() => setTick((n) => n + 1), setupMoving(r) ? interval : 3 * interval);
      },
      (e) => {
        if (!live) return;
        setError(failureText(e, 'Transcription setup could not be reached.'));
        timer = setTimeout(() => setTick((n) => n + 1), 3 * interval);
      },
    );
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [tick, interval]);
  const reload = useCallback(() => setTick((n) => n + 1), []);
  const apply = useCallback((r: Report) => setReport(r), []);
  return { report, error, reload, apply };
}

// Runs the one automatic check of each listed stored key that was never tested, for the life of
// the view; answers the providers whose check is running. A check's report goes to onReport, a
// failure's text to onError (views that keep failed checks silent pass none).
export function useKeyAutoCheck(entries: CloudEntry[] | null, onReport: (report: Report) => void, onError?: (text: string) => void): ReadonlySet<string> {
  const asked = useRef(new Set<string>());
  const live = useRef(true);
  const handlers = useRef({ onReport, onError });
  handlers.current = { onReport, onError };
  const [checking, setChecking] = useState<ReadonlySet<string>>(new Set());
  const targets = entries ? autoCheckTargets(entries, asked.current).join(' ') : '';
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  useEffect(() => {
    for (const provider of targets.split(' ').filter(Boolean)) {
      if (asked.current.has(provider)) continue;
      asked.current.add(provider);
      setChecking((s) => new Set(s).add(provider));
      SetupApi.checkCloud(provider)
        .then(
          (r) => live.current && handlers.current.onReport(r),
          (e) => live.current && handlers.current.onError?.(failureText(e, 'That key could not be checked.')),
        )
        .finally(() => {
          if (live.current)
            setChecking((s) => {
              const next = new Set(s);
              next.delete(provider);
              return next;
            });
        });
    }
  }, [targets]);
  return checking;
}

// Reads the setup report again while a section is open, after the delay the last report asks for.
// A failed read is the section's error; with `keepReading` the reads go on after it, else they
// wait for retry.
export function useSetupReads(onReport: (r: SetupReport) => void, delay: (r: Report) => number, keepReading: boolean) {
  const [error, setError] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const handlers = useRef({ onReport, delay });
  handlers.current = { onReport, delay };
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const read = () =>
      SetupApi.load().then(
        (r) => {
          if (!live) return;
          handlers.current.onReport(r);
          setError(null);
          timer = setTimeout(read, handlers.current.delay(r));
        },
        (e) => {
          if (!live) return;
          setError(failureText(e, 'Transcription setup could not be reached.'));
          if (keepReading) timer = setTimeout(read, 5000);
        },
      );
    void read();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [round, keepReading]);
  const retry = useCallback(() => setRound((n) => n + 1), []);
  return { error, retry };
}
