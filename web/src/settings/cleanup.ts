// The transcript cleanup choice of the general section: the choice list built from the cleanup
// providers the service offers, and which key the chosen model needs.
import { providerLabel } from '../ui/format';

export interface Selection {
  provider: string;
  model: string;
}

export interface CleanupChoice {
  selection: Selection;
  configured: boolean;
}

export type CleanupSetting = { mode: string; selection?: Selection; [key: string]: unknown };

export interface CleanupOption {
  value: string;
  label: string;
}

export const cleanupValue = (s: Selection) => `${s.provider}/${s.model}`;

// "Off", the current selection when the service no longer offers it, then every offered model.
export function cleanupOptions(choices: CleanupChoice[], current: CleanupSetting): CleanupOption[] {
  const options: CleanupOption[] = [{ value: 'off', label: 'Off' }];
  const chosen = current.mode === 'enabled' && current.selection ? current.selection : null;
  if (chosen && !choices.some((c) => cleanupValue(c.selection) === cleanupValue(chosen)))
    options.push({ value: cleanupValue(chosen), label: `${chosen.model} · unavailable` });
  for (const c of choices)
    options.push({
      value: cleanupValue(c.selection),
      label: `${c.selection.model} · ${providerLabel(c.selection.provider)}${c.configured ? '' : ' · key needed'}`,
    });
  return options;
}

// The setting a choice list value stands for; the selection is taken from the options the list showed.
export function cleanupFromValue(value: string, choices: CleanupChoice[], current: CleanupSetting): CleanupSetting {
  if (value === 'off') return { mode: 'off' };
  const offered = choices.find((c) => cleanupValue(c.selection) === value)?.selection;
  const kept = current.mode === 'enabled' && current.selection && cleanupValue(current.selection) === value ? current.selection : undefined;
  const selection = offered ?? kept;
  return selection ? { mode: 'enabled', selection: { provider: selection.provider, model: selection.model } } : current;
}

// The provider whose key the chosen cleanup model lacks, or none. The setup report's key states
// win over the offered list's configured flag, which the service reads less often.
export function cleanupMissingKey(current: CleanupSetting, choices: CleanupChoice[], credentials: Record<string, string> | null): string | null {
  if (current.mode !== 'enabled' || !current.selection || current.selection.provider === 'local') return null;
  const provider = current.selection.provider;
  const credential = credentials?.[provider];
  if (credential !== undefined) return credential === 'environment' || credential === 'protected_store' ? null : provider;
  const choice = choices.find((c) => cleanupValue(c.selection) === cleanupValue(current.selection!));
  return choice && !choice.configured ? provider : null;
}
