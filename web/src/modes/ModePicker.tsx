// Choosing the default recording mode, and the cards of the modes to edit.
import type { ReactNode } from 'react';
import { Command, Mic, Sparkles } from 'lucide-react';
import { modelDisplayName } from '../page/labels';
import type { ModeKind } from '../replies';
import { SettingRow, SettingsGroup } from '../ui/blocks';
import type { EditableSettings } from './editor';

export const kindInfo: Record<ModeKind, { line: string; icon: ReactNode; option: string }> = {
  regular: { line: 'Your words, with your dictionary’s fixes', icon: <Mic size={16} aria-hidden="true" />, option: 'Regular dictation' },
  super: { line: 'Punctuation and flow', icon: <Sparkles size={16} aria-hidden="true" />, option: 'Custom dictation' },
  command: { line: 'An instruction for the selected text', icon: <Command size={16} aria-hidden="true" />, option: 'Command' },
};

export function ModePicker(props: {
  draft: EditableSettings;
  saved: EditableSettings | null;
  dirty: boolean;
  selected: string;
  busy: boolean;
  onActive: (id: string) => void;
  onSelect: (id: string) => void;
}) {
  const { draft, saved, dirty, selected, busy } = props;
  const activeProfile = draft.profiles.find((m) => m.id === draft.active);
  return (
    <>
      <SettingsGroup title="Your recording mode">
        <SettingRow
          title="Default recording mode"
          detail={
            dirty && saved && draft.active !== saved.active
              ? `Will switch to ${activeProfile?.name ?? ''} when you save.`
              : 'Used by the main recording shortcut.'
          }
        >
          <ProfileSelect label="Default recording mode" draft={draft} value={draft.active} busy={busy} onChange={props.onActive} />
        </SettingRow>
      </SettingsGroup>

      <div className="mode-cards" role="radiogroup" aria-label="Mode to edit">
        {draft.profiles.map((p) => (
          <button key={p.id} type="button" role="radio" aria-checked={p.id === selected} className="mode-card" onClick={() => props.onSelect(p.id)}>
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
    </>
  );
}

export function ProfileSelect(p: { label: string; draft: EditableSettings; value: string; busy: boolean; onChange: (id: string) => void }) {
  return (
    <select className="field" aria-label={p.label} value={p.value} disabled={p.busy} onChange={(e) => p.onChange(e.target.value)}>
      {p.draft.profiles.map((m) => (
        <option key={m.id} value={m.id}>
          {m.name}
        </option>
      ))}
    </select>
  );
}
