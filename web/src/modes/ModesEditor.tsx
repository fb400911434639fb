// The modes section of the settings: one local draft of the modes document, edited profile by
// profile and saved whole through the shell, which keeps the mode shortcuts in step.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Command, Mic, Sparkles } from 'lucide-react';
import { failureText } from '../bridge';
import { modelDisplayName } from '../page/labels';
import type { ModeKind, ModeSettings } from '../replies';
import { ModesApi, reasoningPhrase } from '../service/apis';
import { useModeProviders } from '../service/modeProviders';
import { ShortcutCaptureDialog } from '../shortcuts/capture';
import { ProblemBox, SegmentedChoice, SettingRow, SettingsGroup } from '../ui/blocks';
import { offerDownload } from '../ui/format';
import { useReveal } from '../ui/reveal';
import {
  builtInIds,
  checkProfile,
  checkSample,
  choiceFor,
  duplicateProfile,
  exportText,
  importProfiles,
  isDirty,
  maxImportBytes,
  maxProfiles,
  normaliseModeSettings,
  patchProfile,
  profileReady,
  type EditableProfile,
  type EditableSettings,
} from './editor';
import { ConsentNote } from './ConsentNote';
import { CustomTextModelsDialog } from './CustomTextModelsDialog';
import { ModeTrial } from './ModeTrial';
import { PromptVersionComparison } from './PromptVersionComparison';
import { ModelSettings } from './ModelSettings';
import { StyleSettings } from './StyleSettings';

export interface ModesEditorProps {
  onOpenSection?: (section: 'text') => void;
  onOpenKeys?: (provider: string) => void;
  onDirtyChange?: (dirty: boolean) => void;
  onBusyChange?: (busy: boolean) => void;
}

export const kindInfo: Record<ModeKind, { line: string; icon: ReactNode; option: string }> = {
  regular: { line: 'Your words, with your dictionary’s fixes', icon: <Mic size={16} aria-hidden="true" />, option: 'Regular dictation' },
  super: { line: 'Punctuation and flow', icon: <Sparkles size={16} aria-hidden="true" />, option: 'Custom dictation' },
  command: { line: 'An instruction for the selected text', icon: <Command size={16} aria-hidden="true" />, option: 'Command' },
};

const contextChoices = [
  ['selected_text', 'Selected text'],
  ['application', 'Application context'],
  ['clipboard', 'Clipboard text'],
] as const;

export function ModesEditor({ onOpenSection, onOpenKeys, onDirtyChange, onBusyChange }: ModesEditorProps) {
  const [draft, setDraft] = useState<EditableSettings | null>(null);
  const [saved, setSaved] = useState<EditableSettings | null>(null);
  const [defaults, setDefaults] = useState<ModeSettings | null>(null);
  const [selected, setSelected] = useState('regular');
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState('');
  const [error, setError] = useState('');
  const noticeShown = useReveal<HTMLParagraphElement>(notice);
  const errorShown = useReveal<HTMLParagraphElement>(error);
  const [dialog, setDialog] = useState<null | 'shortcut' | 'custom' | 'compare'>(null);
  const [defaultShown, setDefaultShown] = useState(false);
  const [reload, setReload] = useState(0);
  const { choices, refresh } = useModeProviders();
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  useEffect(() => {
    let current = true;
    ModesApi.settings().then(
      (s) => {
        if (!current) return;
        const n = normaliseModeSettings(s);
        setDraft(n);
        setSaved(normaliseModeSettings(s));
        setSelected(n.active);
        setError('');
      },
      (e) => current && setError(failureText(e, 'Dictation modes could not be loaded.')),
    );
    ModesApi.defaults().then(
      (d) => current && setDefaults(d),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [reload]);

  const dirty = isDirty(draft, saved);
  useEffect(() => onDirtyChange?.(dirty), [dirty, onDirtyChange]);
  useEffect(() => onBusyChange?.(busy), [busy, onBusyChange]);
  useEffect(() => {
    if (!dirty) return;
    const guard = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', guard);
    return () => window.removeEventListener('beforeunload', guard);
  }, [dirty]);

  const patch = useCallback(
    (change: Partial<EditableProfile>) => {
      setDraft((d) => (d ? patchProfile(d, selected, change) : d));
      setNotice('');
    },
    [selected],
  );

  const profile = draft?.profiles.find((p) => p.id === selected);
  if (!draft || !profile) {
    return error ? (
      <ProblemBox
        title="Dictation modes could not be loaded"
        detail={error}
        keeps="Your recordings and transcripts are retained."
        onRetry={() => setReload((n) => n + 1)}
      />
    ) : (
      <p className="settings-note" role="status">
        Loading dictation modes…
      </p>
    );
  }

  const ready = profileReady(profile, choices);
  const activeProfile = draft.profiles.find((p) => p.id === draft.active);
  const activeReady = profileReady(activeProfile, choices);
  const model = profile.text_model;
  const local = model?.provider === 'local';
  const defaultOfKind = defaults?.profiles.find((p) => p.kind === profile.kind);
  const versions = profile.prompt_versions ?? [];
  const customChoice = choiceFor(choices, model)?.custom;

  const check = async (which: 'primary' | 'fallback') => {
    const target = which === 'primary' ? profile.text_model : profile.fallback_model;
    if (!target) return;
    setBusy(true);
    setNotice('');
    setError('');
    try {
      await ModesApi.preview(checkProfile(defaults, profile, target), checkSample, { application: '', selected_text: '', clipboard: '' }, null);
      if (live.current) setNotice(`${which === 'primary' ? 'Primary' : 'Fallback'} sample succeeded with ${target.model}.`);
    } catch (e) {
      if (live.current) setError(`${which === 'primary' ? 'Primary' : 'Fallback'} check failed: ${failureText(e, 'The model did not answer.')}`);
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const save = async () => {
    setBusy(true);
    setNotice('');
    setError('');
    try {
      const answer = normaliseModeSettings(await ModesApi.save(draft));
      if (!live.current) return;
      setDraft(answer);
      setSaved(normaliseModeSettings(answer));
      if (!answer.profiles.some((p) => p.id === selected)) setSelected(answer.active);
      setNotice(`Saved. ${answer.profiles.find((p) => p.id === answer.active)?.name ?? ''} is your default recording mode.`);
    } catch (e) {
      if (live.current) setError(failureText(e, 'Modes could not be saved. Your draft is kept.'));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const discard = () => {
    if (!saved) return;
    setDraft(saved);
    if (!saved.profiles.some((p) => p.id === selected)) setSelected(saved.active);
    setError('');
    setNotice('Changes discarded.');
  };

  const duplicate = () => {
    const id = crypto.randomUUID();
    const next = duplicateProfile(draft, selected, id);
    if (!next) return;
    setDraft(next);
    setSelected(id);
    setNotice('');
  };

  const importFile = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    const outcome = file.size > maxImportBytes ? importProfiles(draft, '', file.size) : importProfiles(draft, await file.text(), file.size);
    if (typeof outcome === 'string') {
      setError(outcome);
      setNotice('');
      return;
    }
    setDraft(outcome);
    setError('');
    setNotice('Imported as new profiles. Review and save to apply.');
  };

  const select = (id: string) => {
    setSelected(id);
    setDefaultShown(false);
  };

  return (
    <div className="modes-editor">
      <SettingsGroup title="Your recording mode">
        <SettingRow
          title="Default recording mode"
          detail={
            dirty && saved && draft.active !== saved.active
              ? `Will switch to ${activeProfile?.name ?? ''} when you save.`
              : 'Used by the main recording shortcut.'
          }
        >
          <select
            className="field"
            aria-label="Default recording mode"
            value={draft.active}
            disabled={busy}
            onChange={(e) => {
              const id = e.target.value;
              setDraft({ ...draft, active: id });
              select(id);
              setNotice('');
            }}
          >
            {draft.profiles.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        </SettingRow>
      </SettingsGroup>

      <div className="mode-cards" role="radiogroup" aria-label="Mode to edit">
        {draft.profiles.map((p) => (
          <button key={p.id} type="button" role="radio" aria-checked={p.id === selected} className="mode-card" onClick={() => select(p.id)}>
            {kindInfo[p.kind].icon}
            <span className="mode-card-text">
              <strong>{p.name}</strong>
              <small>
                {kindInfo[p.kind].line}
                {p.text_model?.model ? ` · ${modelDisplayName(p.text_model.model)}` : ''}
              </small>
            </span>
            {p.id === draft.active && <span className="badge">Default</span>}
          </button>
        ))}
      </div>

      <h3 className="settings-subtitle">
        Customize {profile.name} {profile.id === draft.active && <span className="badge">Default</span>}
      </h3>

      {profile.kind === 'regular' ? (
        <p className="settings-note">
          Regular keeps your dictation with vocabulary corrections and exact snippets. Choose Super for polished writing, or Command to edit selected text with
          a spoken instruction.
        </p>
      ) : (
        <ModelSettings
          profile={profile}
          choices={choices}
          busy={busy}
          patch={patch}
          onCheck={(which) => void check(which)}
          onManageCustom={() => setDialog('custom')}
          onOpenSection={onOpenSection}
        />
      )}

      {profile.kind === 'super' && <StyleSettings profile={profile} busy={busy} local={local} patch={patch} />}

      {profile.kind !== 'regular' && <ModeTrial key={profile.id} profile={profile} ready={ready} />}
      <ConsentNote profile={profile} />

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
                onChange={(e) => patch({ kind: e.target.value as ModeKind })}
              >
                {(Object.keys(kindInfo) as ModeKind[]).map((k) => (
                  <option key={k} value={k}>
                    {kindInfo[k].option}
                  </option>
                ))}
              </select>
            </SettingRow>
          )}
          <SettingRow title="Mode shortcut" detail="Record directly into this profile.">
            <span className="mode-shortcut">{profile.shortcut ?? 'None'}</span>
            <button type="button" className="button small" disabled={busy} onClick={() => setDialog('shortcut')}>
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
                  {defaultOfKind && (
                    <button type="button" className="link" aria-expanded={defaultShown} onClick={() => setDefaultShown((s) => !s)}>
                      Compare with new default
                    </button>
                  )}
                  <button type="button" className="link" disabled={busy || !ready} onClick={() => setDialog('compare')}>
                    Compare prompt versions{versions.length > 0 ? ` (${versions.length} saved)` : ''}
                  </button>
                </div>
                {defaultShown && defaultOfKind && (
                  <div className="mode-default">
                    <pre>{String(defaultOfKind.instructions ?? '')}</pre>
                    <button
                      type="button"
                      className="button small"
                      disabled={busy}
                      onClick={() => {
                        patch({ instructions: String(defaultOfKind.instructions ?? '') });
                        setDefaultShown(false);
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
                  customChoice && model
                    ? `${model.model} is a custom model: Fast sends ${reasoningPhrase(customChoice.fast)} and Balanced sends ${reasoningPhrase(customChoice.balanced)}. Change this in Manage custom models.`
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

      <details className="settings-disclosure">
        <summary>
          Manage profiles <small>Duplicate, import and export</small>
        </summary>
        <SettingsGroup>
          <SettingRow title="Edit a profile without activating it">
            <select className="field" aria-label="Editing profile" value={selected} disabled={busy} onChange={(e) => select(e.target.value)}>
              {draft.profiles.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </select>
          </SettingRow>
          <div className="mode-links">
            <button type="button" className="button small" disabled={busy || draft.profiles.length >= maxProfiles} onClick={duplicate}>
              Duplicate mode
            </button>
            <button
              type="button"
              className="button small"
              disabled={busy}
              onClick={() => offerDownload(new Blob([exportText(draft)], { type: 'application/json' }), 'quorin-modes.json')}
            >
              Export modes
            </button>
            <label className="mode-import">
              Import as new profiles{' '}
              <input type="file" aria-label="Import modes" accept="application/json,.json" disabled={busy} onChange={(e) => void importFile(e.currentTarget)} />
            </label>
          </div>
        </SettingsGroup>
      </details>

      {notice && (
        <p ref={noticeShown} className="settings-note" role="status">
          {notice}
        </p>
      )}
      {error && !dirty && (
        <p ref={errorShown} className="settings-note alert" role="alert">
          {error}
        </p>
      )}

      {dirty && (
        <div className="mode-save-bar" role="region" aria-label="Unsaved mode changes">
          <strong>{busy ? 'Saving…' : 'Unsaved changes'}</strong>
          {error && (
            <p role="alert">
              {error}{' '}
              <button type="button" className="link" onClick={() => setReload((n) => n + 1)}>
                Reload and discard draft
              </button>
            </p>
          )}
          {!activeReady && <p>Choose a ready text model for {activeProfile?.name ?? 'the default mode'} before activating it.</p>}
          <span className="row-end">
            <button type="button" className="button" disabled={busy} onClick={discard}>
              Discard changes
            </button>
            <button type="button" className="button primary" disabled={busy || !activeReady} onClick={() => void save()}>
              Save changes
            </button>
          </span>
        </div>
      )}

      {dialog === 'custom' && (
        <CustomTextModelsDialog
          choices={choices}
          provider={model?.provider}
          onClose={() => setDialog(null)}
          onChanged={refresh}
          onOpenKeys={
            onOpenKeys &&
            ((provider) => {
              setDialog(null);
              onOpenKeys(provider);
            })
          }
        />
      )}
      {dialog === 'compare' && (
        <PromptVersionComparison
          profile={profile}
          onClose={() => setDialog(null)}
          onUse={(v) => {
            patch({ instructions: v.instructions, formatting: v.formatting, fast_processing: v.fast_processing });
            setDialog(null);
            setNotice(`Using “${v.name}”. Save to apply it to ${profile.name}.`);
          }}
          onSaveVersion={(v) => patch({ prompt_versions: [...versions, v] })}
        />
      )}
      {dialog === 'shortcut' && (
        <ShortcutCaptureDialog
          title="mode"
          current={profile.shortcut ?? 'none'}
          otherChord=""
          otherLabel="another shortcut"
          onCommit={(chord) => {
            patch({ shortcut: chord });
            setDialog(null);
          }}
          onCancel={() => setDialog(null)}
          onReset={() => {
            patch({ shortcut: null });
            setDialog(null);
          }}
        />
      )}
    </div>
  );
}
