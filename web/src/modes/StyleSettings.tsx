// The writing style and speed rows of a Super mode.
import { SegmentedChoice, SettingRow, SettingsGroup, Switch } from '../ui/blocks';
import { formattingOf, patchFormatting, type EditableProfile, type Formatting } from './editor';

const formattingSwitches = [
  ['remove_fillers', 'Remove fillers and false starts'],
  ['self_corrections', 'Resolve spoken corrections'],
  ['lists', 'Format lists automatically'],
  ['spoken_punctuation', 'Recognize spoken punctuation'],
] as const;

export function StyleSettings({
  profile,
  busy,
  local,
  patch,
}: {
  profile: EditableProfile;
  busy: boolean;
  local: boolean;
  patch: (change: Partial<EditableProfile>) => void;
}) {
  const formatting = formattingOf(profile);
  return (
    <>
      <SettingsGroup title="Writing style">
        <SettingRow title="Rewrite strength">
          <SegmentedChoice<Formatting['rewrite']>
            label="Rewrite strength"
            value={formatting.rewrite}
            disabled={busy}
            options={[
              { id: 'light', label: 'Light' },
              { id: 'polished', label: 'Polished' },
              { id: 'concise', label: 'Concise' },
            ]}
            onChange={(rewrite) => patch(patchFormatting(profile, { rewrite }))}
          />
        </SettingRow>
        <SettingRow title="Layout">
          <SegmentedChoice<Formatting['layout']>
            label="Layout"
            value={formatting.layout}
            disabled={busy}
            options={[
              { id: 'automatic', label: 'Natural paragraphs' },
              { id: 'single_line', label: 'One line' },
            ]}
            onChange={(layout) => patch(patchFormatting(profile, { layout }))}
          />
        </SettingRow>
        <div className="mode-checks">
          {formattingSwitches.map(([key, label]) => (
            <label key={key}>
              <input
                type="checkbox"
                checked={formatting[key]}
                disabled={busy || (key === 'lists' && formatting.layout === 'single_line')}
                onChange={(e) => patch(patchFormatting(profile, { [key]: e.target.checked }))}
              />{' '}
              {label}
            </label>
          ))}
        </div>
      </SettingsGroup>
      <SettingsGroup
        title="Speed"
        lead={
          <p className="settings-note">
            Draft processing is available in the desktop app with local speech recognition and a cloud text model. It sends draft text while you speak, even if
            you later cancel. During speech, unchanged drafts are processed at most once every 4 seconds. One catch-up request may start at release, with at
            most 12 draft requests per recording. Longer recordings still finish normally.
          </p>
        }
      >
        <SettingRow title="Process while speaking" detail="Prepare formatting early to reduce the wait after release.">
          <Switch
            label="Process while speaking"
            on={profile.process_while_speaking}
            disabled={busy || local}
            onChange={(on) => patch({ process_while_speaking: on })}
          />
        </SettingRow>
      </SettingsGroup>
    </>
  );
}
