// What the header says about the service, and why new dictations cannot be transcribed.
import { capabilityIssue, SetupApi, type PageSettings, type ProviderDescription, type SetupReport } from '../service/client';
import type { SettingsAnswer } from '../session/owner';
import { localPlace, shortModelName } from './labels';
import { failureText } from '../bridge';

export type Connection = 'checking' | 'online' | 'offline';

export interface RootState {
  settings: PageSettings;
  settingsOk: boolean;
  settingsRead: boolean;
  vocabularyOk: boolean;
  vocabularyRead: boolean;
  providersRead: boolean;
  connection: Connection;
  providers: ProviderDescription[];
  // Cloud providers whose saved key exists but can no longer be opened (a reset keyring).
  lockedKeys?: string[];
}

export interface ServiceStatus {
  tone: 'busy' | 'online' | 'warn' | 'offline' | 'checking';
  title: string;
  detail: string;
  action: string;
}

// Whether the provider can take the next dictation: a cloud key need not have been tried yet.
export const providerReady = (p: ProviderDescription) => p.configured && (p.id !== 'local' || p.available);

function derive(root: RootState) {
  const selection = root.settings.transcription.selection;
  const provider = root.providers.find((p) => p.id === selection.provider);
  const localMismatch = provider?.id === 'local' && provider.models.length > 0 && !provider.models.includes(selection.model);
  const usable = !localMismatch && root.connection === 'online' && provider?.configured === true;
  const ready = usable && providerReady(provider!);
  return { provider, localMismatch, usable, ready };
}

export const engineReady = (root: RootState) => derive(root).ready;
export const usableNow = (root: RootState) => root.settingsOk && derive(root).usable;

export function settingsAnswer(root: RootState): SettingsAnswer {
  const { usable } = derive(root);
  const transcription = root.settings.transcription;
  const options = root.settingsOk && root.vocabularyOk && usable && capabilityIssue(transcription) === null ? structuredClone(transcription) : null;
  return {
    language: transcription.input_language,
    loading: !(root.settingsRead && root.vocabularyRead && root.providersRead),
    options: options as Record<string, unknown> | null,
  };
}

export function serviceStatus(root: RootState, busy: boolean, recording: boolean): ServiceStatus {
  const settings = 'Open model settings';
  if (busy)
    return {
      tone: 'busy',
      title: recording ? 'Recording' : 'Working',
      detail: recording ? 'Listening · audio is saved as it is captured' : 'Turning your words into text',
      action: settings,
    };
  const { provider, usable, ready } = derive(root);
  if (root.connection === 'online') {
    if (ready) {
      const place = provider!.id === 'local' ? localPlace : provider!.name || 'cloud';
      return { tone: 'online', title: 'Ready', detail: `${shortModelName(root.settings.transcription.selection.model)} · ${place}`, action: settings };
    }
    return {
      tone: 'warn',
      title: 'Model not ready',
      detail: usable
        ? 'Velloran Dictate will try to transcribe. Your recording is kept if it cannot finish.'
        : 'Recording still works, but nothing will be transcribed.',
      action: settings,
    };
  }
  if (root.connection === 'offline')
    return {
      tone: 'offline',
      title: 'Offline',
      detail: "Velloran Dictate can't reach its speech service. Recording still works and your audio is safe.",
      action: 'Reconnect',
    };
  return { tone: 'checking', title: 'Connecting…', detail: "Starting Velloran Dictate's speech service.", action: 'Check again' };
}

export function unavailableReason(root: RootState): string | null {
  const { provider, localMismatch } = derive(root);
  if (!root.settingsOk) return 'Transcription settings are unavailable. Reconnect the backend; recording and saved audio remain available.';
  if (localMismatch) return `Select the configured local model: ${provider!.models.join(', ')}.`;
  if (provider?.configured) {
    if (provider.id === 'local' && !provider.available)
      return 'The local model is not ready. Settings → Transcription shows the actual model and runtime state.';
    if (provider.available) return null;
    return 'Your cloud key is saved, and no dictation has used it yet: the first one shows whether it works.';
  }
  const selected = root.settings.transcription.selection.provider;
  if (selected === 'local') return 'Choose and download or import a model in Settings → Transcription. Recording remains available.';
  if (root.lockedKeys?.includes(selected))
    return `The saved ${provider?.name || selected} key could not be unlocked. Enter it again in Settings → Speech engine. Recording remains available.`;
  return 'No credentials or local model configured. Recording remains available.';
}

export type RootUpdate = (change: (root: RootState) => Partial<RootState>) => void;

// A read that started before a save is not applied: the save's settings are newer.
export async function readSettings(update: RootUpdate, saves: { current: number }): Promise<void> {
  const generation = saves.current;
  try {
    const report = await SetupApi.load();
    if (generation === saves.current) update((r) => ({ settings: withVocabulary(report.settings, r), settingsOk: true, lockedKeys: lockedKeys(report.cloud) }));
  } catch {
    if (generation === saves.current) update(() => ({ settingsOk: false }));
  }
  update(() => ({ settingsRead: true }));
}

// The new settings show at once; a refused save puts back what was shown before and rejects with
// the service's sentence, so the view that saved can say why.
export async function saveSettings(update: RootUpdate, saves: { current: number }, settings: PageSettings): Promise<void> {
  let before: PageSettings | null = null;
  update((r) => {
    before = r.settings;
    return { settings: withVocabulary(settings, r) };
  });
  saves.current += 1;
  const generation = saves.current;
  try {
    const saved = await SetupApi.saveSettings(settings);
    update((r) => ({ settings: withVocabulary(saved, r), settingsOk: true }));
  } catch (error) {
    // New dictations get no options until a later read succeeds.
    update((r) => ({ settingsOk: false, ...(before && generation === saves.current ? { settings: withVocabulary(before, r) } : {}) }));
    throw new Error(failureText(error, 'Settings were not saved. The previous settings are still in effect.'), { cause: error });
  }
}

function lockedKeys(cloud: SetupReport['cloud']): string[] {
  return cloud.filter((c) => c.credential === 'unreadable').map((c) => c.provider);
}

// The page's vocabulary comes only from the dictionary, never from a settings document.
function withVocabulary(settings: PageSettings, root: RootState): PageSettings {
  return { ...settings, transcription: { ...settings.transcription, vocabulary: root.settings.transcription.vocabulary } };
}
