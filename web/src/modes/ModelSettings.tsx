// The text model rows of a mode: the model, its fallback and how long each may take.
import { polishWaitBudget } from '../service/apis';
import { type TextModelChoice } from '../service/modeProviders';
import { SettingRow, SettingsGroup } from '../ui/blocks';
import { fallbackReady, fallbackWaitFromSeconds, fallbackWaitMs, polishWaitFromSeconds, profileReady, type EditableProfile } from './editor';
import { ModelSelect, SecondsField } from './fields';

export function ModelSettings({
  profile,
  choices,
  busy,
  patch,
  onCheck,
  onManageCustom,
  onOpenSection,
}: {
  profile: EditableProfile;
  choices: TextModelChoice[];
  busy: boolean;
  patch: (change: Partial<EditableProfile>) => void;
  onCheck: (which: 'primary' | 'fallback') => void;
  onManageCustom: () => void;
  onOpenSection?: (section: 'text') => void;
}) {
  const ready = profileReady(profile, choices);
  const backupReady = fallbackReady(profile, choices);
  const model = profile.text_model;
  const local = model?.provider === 'local';
  const textDetail = ready
    ? local
      ? 'On this computer’s server · Installed'
      : 'Cloud processing · Key saved; use Check primary to verify a response'
    : 'Choose a model and add its key to use this mode.';
  const fallback = profile.fallback_model;
  const fallbackDetail = !fallback
    ? 'Optional. A second cloud model answers when the first one is slow or fails, so a slow host does not hold up your dictation.'
    : 'On failure it starts immediately; on a slow response it starts after the wait below. The first valid answer is used. Both requests can be charged. ' +
      (backupReady ? 'Key saved; check a sample to verify it.' : 'Its provider key is missing.') +
      (model && model.provider === fallback.provider ? ' Both models share a provider; account limits can affect both.' : '');
  const budget = polishWaitBudget(profile);
  return (
    <SettingsGroup>
      <SettingRow title="Text model" detail={textDetail}>
        <ModelSelect
          label="Text-processing model"
          choices={choices}
          value={model}
          fallback={false}
          disabled={busy}
          onChange={(s) => patch({ text_model: s })}
        />
        <button type="button" className="link" disabled={busy} onClick={() => onManageCustom()}>
          Manage custom models
        </button>
        {onOpenSection && (
          <button type="button" className="link" onClick={() => onOpenSection('text')}>
            Manage models
          </button>
        )}
        <button type="button" className="link" disabled={busy || !ready || !model} onClick={() => onCheck('primary')}>
          Check primary
        </button>
      </SettingRow>
      <SettingRow title="Fallback model" detail={fallbackDetail}>
        <ModelSelect label="Fallback model" choices={choices} value={fallback} fallback disabled={busy} onChange={(s) => patch({ fallback_model: s })} />
        {fallback && (
          <button type="button" className="link" disabled={busy || !backupReady} onClick={() => onCheck('fallback')}>
            Check fallback
          </button>
        )}
      </SettingRow>
      {fallback && (
        <SettingRow
          title="Wait before the fallback"
          detail="How long a slow primary gets before the backup joins. A failed or invalid response starts the backup immediately."
        >
          <SecondsField
            label="Wait before the fallback"
            ms={fallbackWaitMs(profile)}
            min={0.25}
            max={15}
            disabled={busy}
            onMs={(entry) => {
              const ms = fallbackWaitFromSeconds(entry);
              if (ms !== null) patch({ fallback_after_ms: ms });
            }}
          />
          <span>seconds</span>
        </SettingRow>
      )}
      {profile.kind === 'super' && (
        <SettingRow
          title="Maximum polishing wait"
          detail={`Up to ${(budget / 1000).toFixed(2)} seconds after transcription. If neither model returns valid text, use the original with your corrections and snippets. The backup gets at least 2 seconds; longer saved fallback waits are respected.`}
        >
          <SecondsField
            label="Maximum polishing wait"
            ms={budget}
            min={1}
            max={30}
            disabled={busy}
            onMs={(entry) => {
              const ms = polishWaitFromSeconds(entry);
              if (ms !== null) patch({ polish_timeout_ms: ms });
            }}
          />
          <span>seconds</span>
        </SettingRow>
      )}
    </SettingsGroup>
  );
}
