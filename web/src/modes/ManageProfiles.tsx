// Managing the modes as a whole: choosing the profile to edit, duplicating it, and exporting or
// importing profiles as a file.
import { SettingRow, SettingsGroup } from '../ui/blocks';
import { offerDownload } from '../ui/format';
import { exportText, maxProfiles, type EditableSettings } from './editor';
import { ProfileSelect } from './ModePicker';

export function ManageProfiles(props: {
  draft: EditableSettings;
  selected: string;
  busy: boolean;
  onSelect: (id: string) => void;
  onDuplicate: () => void;
  onImport: (input: HTMLInputElement) => void;
}) {
  const { draft, selected, busy } = props;
  return (
    <details className="settings-disclosure">
      <summary>
        Manage profiles <small>Duplicate, import and export</small>
      </summary>
      <SettingsGroup>
        <SettingRow title="Edit a profile without activating it">
          <ProfileSelect label="Editing profile" draft={draft} value={selected} busy={busy} onChange={props.onSelect} />
        </SettingRow>
        <div className="mode-links">
          <button type="button" className="button small" disabled={busy || draft.profiles.length >= maxProfiles} onClick={props.onDuplicate}>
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
            <input type="file" aria-label="Import modes" accept="application/json,.json" disabled={busy} onChange={(e) => props.onImport(e.currentTarget)} />
          </label>
        </div>
      </SettingsGroup>
    </details>
  );
}
