// The floating panel section: when and where the panel shows, its size and colours with a live,
// actual-size preview of the panel page running a demonstration, and the saved-audio reminder.
import { useEffect, useRef, useState } from 'react';
import { PanelStateLegend } from '../home/legend';
import type { DesktopPreferences } from '../replies';
import { overlayTheme, type OverlayTheme } from '../theme/themes';
import { SegmentedChoice, SettingRow, SettingsGroup, Switch } from '../ui/blocks';
import type { SettingsContext } from './context';
import { Notes, reading, usePreferencesSave } from './desktopSections';
import { demoIds, demoLevel, demoState, isColour, panelPresets, presetOf, themeColours, type PanelColours } from './panelLook';

const scaleBounds = { min: 0.75, max: 2.5 };
const holdBounds = { min: 300, max: 60_000 };
const saveDelayMs = 150;

// Changes wait in one pending set: saved at once, or 150 ms after the last slider or colour move;
// a section closed with a save still waiting saves it then.
function usePanelChanges(preferences: DesktopPreferences | null, save: (change: Partial<DesktopPreferences>) => Promise<void>) {
  // Preferences that arrive from outside become the latest; each save adds its changes to them, so
  // a second change saved before the first has come back keeps the first.
  const latest = useRef(preferences);
  const arrived = useRef(preferences);
  if (preferences !== arrived.current) arrived.current = latest.current = preferences;
  const pending = useRef<Partial<DesktopPreferences>>({});
  // What is being saved stays shown until the save has settled.
  const saving = useRef<Partial<DesktopPreferences>>({});
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const saver = useRef(save);
  saver.current = save;
  const [, redraw] = useState(0);
  const flush = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const set = pending.current;
    pending.current = {};
    if (Object.keys(set).length === 0 || !latest.current) return;
    saving.current = { ...saving.current, ...set };
    latest.current = { ...latest.current, ...set };
    void saver.current(latest.current).then(() => {
      saving.current = {};
      redraw((n) => n + 1);
    });
  };
  const change = (set: Partial<DesktopPreferences>, delayed = false) => {
    pending.current = { ...pending.current, ...set };
    if (!delayed) return flush();
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(flush, saveDelayMs);
    redraw((n) => n + 1);
  };
  useEffect(() => () => void (timer.current && flush()), []);
  return { change, shown: { ...saving.current, ...pending.current } };
}

type PreviewSend = (name: string, payload: unknown) => void;

// Repeats listening, transcribing and done while the frame is loaded, the panel is on and the
// page is visible; starts over from listening when the page shows again.
function useDemonstration(send: PreviewSend | null) {
  const revision = useRef(0);
  const [visible, setVisible] = useState(!document.hidden);
  useEffect(() => {
    const seen = () => setVisible(!document.hidden);
    document.addEventListener('visibilitychange', seen);
    return () => document.removeEventListener('visibilitychange', seen);
  }, []);
  useEffect(() => {
    if (!send || !visible) return;
    const started = performance.now();
    let shown: string | null = null;
    let sequence = 0;
    const base = { version: 1, epoch: demoIds.epoch, session_id: demoIds.session };
    const tick = () => {
      const elapsed = performance.now() - started;
      const state = demoState(elapsed);
      if (state !== shown) {
        shown = state;
        revision.current += 1;
        sequence = 0;
        const capturing = state === 'capturing';
        send('quorin-session', {
          ...base,
          kind: 'snapshot',
          revision: revision.current,
          job_id: capturing ? null : demoIds.job,
          state,
          audio_saved: !capturing,
          error_code: null,
        });
      }
      if (state === 'capturing') {
        sequence += 1;
        send('quorin-session', { ...base, kind: 'level', revision: revision.current, sequence, ...demoLevel(performance.now() / 1000) });
      }
    };
    tick();
    const timer = setInterval(tick, 50);
    return () => clearInterval(timer);
  }, [send, visible]);
}

function PanelPreview({ preferences, theme }: { preferences: DesktopPreferences; theme: OverlayTheme }) {
  const frame = useRef<HTMLIFrameElement>(null);
  const [send, setSend] = useState<PreviewSend | null>(null);
  const off = preferences.visibility === 'off';
  const placement = preferences.placement ?? 'bottom';
  const scale = preferences.scale ?? 1;
  const themeText = JSON.stringify(theme);
  const preferencesText = JSON.stringify(preferences);
  useEffect(() => {
    if (send) send('quorin-theme', JSON.parse(themeText));
  }, [send, themeText]);
  useEffect(() => {
    if (send) send('quorin-preferences', JSON.parse(preferencesText));
  }, [send, preferencesText]);
  useDemonstration(send && !off ? send : null);
  const loaded = () => {
    // A custom scheme may have an opaque origin, which postMessage cannot name.
    const target = location.origin === 'null' ? '*' : location.origin;
    setSend(() => (name: string, payload: unknown) => frame.current?.contentWindow?.postMessage({ source: 'quorin-panel-preview', name, payload }, target));
  };
  return (
    <figure className="panel-preview">
      <div className="panel-preview-stage" data-placement={placement}>
        {off && <p>The panel is turned off.</p>}
        {!off && placement === 'remembered' && <p>Wherever you last dragged it</p>}
        <iframe
          ref={frame}
          src="/desktop-overlay.html?preview"
          title="Floating panel preview"
          aria-hidden="true"
          tabIndex={-1}
          hidden={off}
          onLoad={loaded}
          style={{ width: 112 * scale, height: 44 * scale, colorScheme: 'normal', border: 0, background: 'transparent' }}
        />
        <div className="panel-preview-taskbar" aria-hidden="true">
          {[0, 1, 2, 3, 4].map((i) => (
            <i key={i} />
          ))}
        </div>
      </div>
      <figcaption>Actual size. A demonstration that repeats listening, transcribing and done; it does not use your microphone.</figcaption>
    </figure>
  );
}

function Swatch({ colours }: { colours: PanelColours | null }) {
  if (!colours) return <span className="panel-swatch neutral" aria-hidden="true" />;
  return (
    <span className="panel-swatch" aria-hidden="true" style={{ background: colours.background, borderColor: `${colours.wave}55` }}>
      {[0, 1, 2].map((i) => (
        <i key={i} style={{ background: colours.wave }} />
      ))}
    </span>
  );
}

export function PanelSection(c: SettingsContext) {
  const p = c.preferences;
  const { busy, error, status, save } = usePreferencesSave(c);
  const { change, shown: changed } = usePanelChanges(p, save);
  const [custom, setCustom] = useState(false);
  if (!p) return reading(c);
  const panelTheme = overlayTheme(c.theme.theme);
  const shown: DesktopPreferences = { ...p, ...changed };
  const off = shown.visibility === 'off';
  const colours = shown.panel_colors ?? null;
  const current = custom ? 'custom' : presetOf(colours);
  const fields = colours ?? themeColours(panelTheme);
  const setField = (member: keyof PanelColours, value: string) => {
    if (isColour(value)) change({ panel_colors: { ...fields, [member]: value.toLowerCase() } }, true);
  };
  return (
    <>
      <SettingsGroup title="Floating panel" lead={<PanelPreview preferences={shown} theme={panelTheme} />} note="Animations follow General → Animations.">
        <SettingRow
          title="When to show the panel"
          stacked
          detail="A small rounded strip with recording levels and brief status while you dictate from other applications. Kept on screen, its record control starts a dictation without a shortcut."
        >
          <SegmentedChoice
            label="When to show the floating panel"
            value={shown.visibility ?? 'recording'}
            disabled={busy}
            options={[
              { id: 'recording', label: 'While dictating' },
              { id: 'always', label: 'Always on screen' },
              { id: 'off', label: 'Never' },
            ]}
            onChange={(id) => change({ visibility: id })}
          />
        </SettingRow>
        <SettingRow title="Placement" stacked detail="Where it appears, on whichever screen your pointer is on.">
          <SegmentedChoice
            label="Panel placement"
            value={shown.placement ?? 'bottom'}
            disabled={busy || off}
            options={[
              { id: 'bottom', label: 'Bottom centre' },
              { id: 'top', label: 'Top centre' },
              { id: 'remembered', label: 'Where I dragged it' },
            ]}
            onChange={(id) => change({ placement: id })}
          />
        </SettingRow>
        <SettingRow title="Panel size" detail="Scales the whole panel, contents included.">
          <input
            type="range"
            aria-label="Panel size"
            style={{ width: 160 }}
            min={scaleBounds.min}
            max={scaleBounds.max}
            step={0.05}
            disabled={off}
            value={shown.scale ?? 1}
            onChange={(e) => {
              const v = Number(e.target.value);
              if (v >= scaleBounds.min && v <= scaleBounds.max) change({ scale: v }, true);
            }}
          />
          <span>{Math.round((shown.scale ?? 1) * 100)}%</span>
        </SettingRow>
        <SettingRow title="Colours" stacked detail="The panel's fill and its voice animation. Match theme uses the theme chosen in Appearance.">
          <div className="panel-colours" role="group" aria-label="Panel colours">
            {panelPresets.map((preset) => (
              <button
                key={preset.id}
                type="button"
                className="button small"
                aria-pressed={current === preset.id}
                disabled={busy || off}
                onClick={() => {
                  setCustom(false);
                  change({ panel_colors: preset.colours });
                }}
              >
                <Swatch colours={preset.colours ?? themeColours(panelTheme)} /> {preset.label}
              </button>
            ))}
            <button type="button" className="button small" aria-pressed={current === 'custom'} disabled={busy || off} onClick={() => setCustom(true)}>
              <Swatch colours={current === 'custom' ? fields : null} /> Custom
            </button>
          </div>
          {current === 'custom' && (
            <div className="panel-colour-fields">
              <label>
                Panel background{' '}
                <input
                  type="color"
                  aria-label="Panel background"
                  value={fields.background}
                  disabled={off}
                  onChange={(e) => setField('background', e.target.value)}
                />
              </label>
              <label>
                Voice animation{' '}
                <input type="color" aria-label="Voice animation" value={fields.wave} disabled={off} onChange={(e) => setField('wave', e.target.value)} />
              </label>
            </div>
          )}
        </SettingRow>
        <SettingRow
          title="Dismiss saved-audio reminders automatically"
          detail="Applies when audio is saved without transcription. Successful dictation and cancellation always hide immediately."
        >
          <Switch
            label="Dismiss saved-audio reminders automatically"
            on={shown.auto_dismiss ?? true}
            disabled={busy || off}
            onChange={(on) => change({ auto_dismiss: on })}
          />
        </SettingRow>
        <SettingRow title="Saved-audio reminder duration" detail="Between 0.3 and 60 seconds.">
          <input
            type="number"
            className="field"
            style={{ width: 110 }}
            aria-label="Saved-audio reminder in milliseconds"
            min={holdBounds.min}
            max={holdBounds.max}
            step={100}
            defaultValue={p.completion_hold_ms ?? 1200}
            disabled={busy || off || !(shown.auto_dismiss ?? true)}
            onBlur={(e) => {
              const v = Number(e.target.value);
              if (Number.isInteger(v) && v >= holdBounds.min && v <= holdBounds.max && v !== p.completion_hold_ms) change({ completion_hold_ms: v });
            }}
          />
          ms
        </SettingRow>
      </SettingsGroup>
      <Notes error={error} status={status} />
      <PanelStateLegend inShell={c.shell} preferencesLoaded={!!c.preferences} />
    </>
  );
}
