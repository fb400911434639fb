// The advanced settings of one mode: its name and behaviour, its own shortcut, its instructions
// beside the default ones, the model speed and the context it may send.
import { modeKinds } from '../replies';
import { reasoningPhrase } from '../service/apis';
import { SegmentedChoice, SettingRow, SettingsGroup } from '../ui/blocks';
import { builtInIds, type EditableProfile } from './editor';
import { kindInfo } from './ModePicker';

const contextChoices = [
  ['selected_text', 'Selected text'],
  ['application', 'Application context'],
  ['clipboard', 'Clipboard text'],
] as const;

export function AdvancedSettings(p: {
  profile: EditableProfile;
  busy: boolean;
  // The profile can run: its text model is ready.
  ready: boolean;
  patch: (change: Partial<EditableProfile>) => void;
  defaultInstructions: string | null;
  defaultShown: boolean;
  onDefaultShown: (shown: boolean) => void;
  // The custom model's reasoning choices, when the profile's model is one.
  custom: { model: string; fast: string; balanced: string } | null;
  onShortcut: () => void;
  onCompare: () => void;
}) {
  const { profile, busy, ready, patch } = p;
  const versions = profile.prompt_versions ?? [];
  return (
    <details className="settings-disclosure">
      <summary>
        Advanced settings <small>Instructions, context and shortcuts</small>
      </summary>
      <SettingsGroup>
        <SettingRow title="Name">
          <input className="field" aria-label="Name" maxLength={160} value={profile.name} disabled={busy} onChange={(e) => patch({ name: e.target.value })} />
        </SettingRow>
        {!builtInIds.has(profile.id) && (
          <SettingRow title="Behavior" detail="Custom dictation polishes speech; Command transforms selected text.">
            <select
              className="field"
              aria-label="Behavior"
              value={profile.kind}
              disabled={busy}
              onChange={(e) => patch({ kind: modeKinds.find((k) => k === e.target.value) ?? profile.kind })}
            >
              {modeKinds.map((k) => (
                <option key={k} value={k}>
                  {kindInfo[k].option}
                </option>
              ))}
            </select>
          </SettingRow>
        )}
        <SettingRow title="Mode shortcut" detail="Record directly into this profile.">
          <span className="mode-shortcut">{profile.shortcut ?? 'None'}</span>
          <button type="button" className="button small" disabled={busy} onClick={p.onShortcut}>
            Set mode shortcut…
          </button>
          {profile.shortcut && (
            <button type="button" className="button small" disabled={busy} onClick={() => patch({ shortcut: null })}>
              Remove shortcut
            </button>
          )}
        </SettingRow>
        {profile.kind !== 'regular' && (
          <>
            <SettingRow
              title="Instructions"
              stacked
              detail="Your style instructions. The writing controls take precedence; language and exact-snippet protections always apply."
            >
              <textarea
                className="field"
                aria-label="Instructions"
                rows={7}
                maxLength={16_384}
                value={profile.instructions}
                disabled={busy}
                onChange={(e) => patch({ instructions: e.target.value })}
              />
              <div className="mode-links">
                {p.defaultInstructions !== null && (
                  <button type="button" className="link" aria-expanded={p.defaultShown} onClick={() => p.onDefaultShown(!p.defaultShown)}>
                    Compare with new default
                  </button>
                )}
                <button type="button" className="link" disabled={busy || !ready} onClick={p.onCompare}>
                  Compare prompt versions{versions.length > 0 ? ` (${versions.length} saved)` : ''}
                </button>
              </div>
              {p.defaultShown && p.defaultInstructions !== null && (
                <div className="mode-default">
                  <pre>{p.defaultInstructions}</pre>
                  <button
                    type="button"
                    className="button small"
                    disabled={busy}
                    onClick={() => {
                      patch({ instructions: p.defaultInstructions ?? '' });
                      p.onDefaultShown(false);
                    }}
                  >
                    Use default instructions
                  </button>
                </div>
              )}
            </SettingRow>
            <SettingRow
              title="Model speed"
              detail={
                p.custom
                  ? `${p.custom.model} is a custom model: Fast sends ${reasoningPhrase(p.custom.fast)} and Balanced sends ${reasoningPhrase(p.custom.balanced)}. Change this in Manage custom models.`
                  : 'Vudo, Grok 4.3 and Velloran Dictate’s OpenRouter models disable reasoning for Fast and use medium for Balanced. Gemini and Grok 4.6 use low for Fast and medium for Balanced. GPT-4.1 mini has no reasoning step. Custom models send what you chose for them in Manage custom models.'
              }
            >
              <SegmentedChoice<'fast' | 'balanced'>
                label="Model speed"
                value={profile.fast_processing === false ? 'balanced' : 'fast'}
                disabled={busy}
                options={[
                  { id: 'fast', label: 'Fast' },
                  { id: 'balanced', label: 'Balanced' },
                ]}
                onChange={(speed) => patch({ fast_processing: speed === 'fast' })}
              />
            </SettingRow>
            <SettingRow
              title="Allowed context"
              stacked
              detail="Only enabled context is collected and sent with your transcript. Selected text on macOS requires Accessibility access."
            >
              <div className="mode-checks">
                {contextChoices.map(([key, label]) => (
                  <label key={key}>
                    <input
                      type="checkbox"
                      checked={profile.context?.[key] === true}
                      disabled={busy}
                      onChange={(e) => patch({ context: { ...profile.context, [key]: e.target.checked } })}
                    />{' '}
                    {label}
                  </label>
                ))}
              </div>
            </SettingRow>
          </>
        )}
      </SettingsGroup>
    </details>
  );
}
