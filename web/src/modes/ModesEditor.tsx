// The modes section of the settings: one local draft of the modes document, edited profile by
// profile and saved whole through the shell, which keeps the mode shortcuts in step.
import { useEffect, useLayoutEffect, useState } from 'react';
import { useModeProviders } from '../service/modeProviders';
import { ShortcutCaptureDialog } from '../shortcuts/capture';
import { ProblemBox } from '../ui/blocks';
import { useReveal } from '../ui/reveal';
import { choiceFor, profileReady } from './editor';
import { AdvancedSettings } from './AdvancedSettings';
import { ConsentNote } from './ConsentNote';
import { CustomTextModelsDialog } from './CustomTextModelsDialog';
import { ManageProfiles } from './ManageProfiles';
import { ModePicker } from './ModePicker';
import { ModeTrial } from './ModeTrial';
import { useModesDraft } from './modesDraft';
import { PromptVersionComparison } from './PromptVersionComparison';
import { ModelSettings } from './ModelSettings';
import { StyleSettings } from './StyleSettings';

export interface ModesEditorProps {
  onOpenSection?: (section: 'text') => void;
  onOpenKeys?: (provider: string) => void;
  onDirtyChange?: (dirty: boolean) => void;
  onBusyChange?: (busy: boolean) => void;
}

export function ModesEditor({ onOpenSection, onOpenKeys, onDirtyChange, onBusyChange }: ModesEditorProps) {
  const modes = useModesDraft();
  const { draft, saved, defaults, selected, busy, notice, setNotice, error, dirty, patch, select } = modes;
  const noticeShown = useReveal<HTMLParagraphElement>(notice);
  const errorShown = useReveal<HTMLParagraphElement>(error);
  const [dialog, setDialog] = useState<null | 'shortcut' | 'custom' | 'compare'>(null);
  const { choices, refresh } = useModeProviders();

  // Reported within the render that changed them, so that a close the user asks for next (Escape
  // right after a discard or a save) is judged on the new state, never on the one before.
  useLayoutEffect(() => onDirtyChange?.(dirty), [dirty, onDirtyChange]);
  useLayoutEffect(() => onBusyChange?.(busy), [busy, onBusyChange]);
  useEffect(() => {
    if (!dirty) return;
    const guard = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', guard);
    return () => window.removeEventListener('beforeunload', guard);
  }, [dirty]);

  const profile = draft?.profiles.find((p) => p.id === selected);
  if (!draft || !profile) {
    return error ? (
      <ProblemBox title="Dictation modes could not be loaded" detail={error} keeps="Your recordings and transcripts are retained." onRetry={modes.reload} />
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

  return (
    <div className="modes-editor">
      <ModePicker draft={draft} saved={saved} dirty={dirty} selected={selected} busy={busy} onActive={modes.setActive} onSelect={select} />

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
          onCheck={(which) => void modes.check(which)}
          onManageCustom={() => setDialog('custom')}
          onOpenSection={onOpenSection}
        />
      )}

      {profile.kind === 'super' && <StyleSettings profile={profile} busy={busy} local={local} patch={patch} />}

      {profile.kind !== 'regular' && <ModeTrial key={profile.id} profile={profile} ready={ready} />}
      <ConsentNote profile={profile} />

      <AdvancedSettings
        profile={profile}
        busy={busy}
        ready={ready}
        patch={patch}
        defaultInstructions={defaultOfKind ? String(defaultOfKind.instructions ?? '') : null}
        defaultShown={modes.defaultShown}
        onDefaultShown={modes.setDefaultShown}
        custom={customChoice && model ? { model: model.model, ...customChoice } : null}
        onShortcut={() => setDialog('shortcut')}
        onCompare={() => setDialog('compare')}
      />

      <ManageProfiles
        draft={draft}
        selected={selected}
        busy={busy}
        onSelect={select}
        onDuplicate={modes.duplicate}
        onImport={(input) => void modes.importFile(input)}
      />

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
              <button type="button" className="link" onClick={modes.reload}>
                Reload and discard draft
              </button>
            </p>
          )}
          {!activeReady && <p>Choose a ready text model for {activeProfile?.name ?? 'the default mode'} before activating it.</p>}
          <span className="row-end">
            <button type="button" className="button" disabled={busy} onClick={modes.discard}>
              Discard changes
            </button>
            <button type="button" className="button primary" disabled={busy || !activeReady} onClick={() => void modes.save()}>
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
