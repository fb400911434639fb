// The one-line state under each section of the settings navigation.
import type { DesktopPreferences, Microphones, ModeSettings, ShortcutDesktop } from '../replies';
import { shownShortcut } from './desktopSupport';
import type { PageSettings, ProviderDescription } from '../service/client';
import { displayKeys, isolated, shortModelName, textModelShortName } from '../page/labels';
import { providerReady } from '../page/status';
import type { SystemSettings } from './context';
import { keyStored } from './engine';
import type { SectionId } from './sections';

export interface Summary {
  text: string;
  attention?: boolean;
}

export interface SummaryInputs {
  settings: PageSettings;
  providers: ProviderDescription[];
  cloud: { credential?: string }[] | null;
  preferences: DesktopPreferences | null;
  // What the desktop lets the shortcuts do, once known.
  desktop?: ShortcutDesktop | null;
  microphones: Microphones | null;
  modes: ModeSettings | null;
  system: SystemSettings | null;
  themeName: string;
  recordings: number;
  version: string;
  // The shell's update status, when it has one.
  update: { available: string | null; stage: string } | null;
}

// The update the about section offers: staged ("ready") or found, else none.
export function offeredUpdate(update: SummaryInputs['update']): string | null {
  if (!update?.available) return null;
  return update.stage === 'ready' ? `Update ${update.available} ready` : `Update ${update.available} available`;
}

export function sectionSummaries(i: SummaryInputs): Partial<Record<SectionId, Summary>> {
  const out: Partial<Record<SectionId, Summary>> = {};
  const selection = i.settings.transcription.selection;
  const provider = i.providers.find((p) => p.id === selection.provider);
  // The header's rule, so that the two never disagree.
  const notReady = provider !== undefined && !providerReady(provider);
  out.engine = {
    text: `${shortModelName(selection.model)} · ${selection.provider === 'local' ? 'on this PC' : 'cloud'}${notReady ? ' · not ready' : ''}`,
    attention: notReady,
  };

  const p = i.preferences;
  const shortcut = shownShortcut(p?.recording ?? null, i.desktop ?? null);
  const how = p?.toggle ? 'press to start' : 'hold to talk';
  if (p && shortcut.bound) out.shortcuts = { text: `Your desktop’s shortcut · ${how}` };
  else if (p && shortcut.chord) out.shortcuts = { text: `${displayKeys(shortcut.chord).join('+')} · ${how}` };
  if (i.microphones) {
    const chosen = i.microphones.devices.find((d) => d.id === i.microphones?.selected_id);
    const sounds = i.system ? (i.system.sounds ? ' · sounds on' : ' · sounds off') : '';
    out.microphone = { text: `${chosen?.label ?? 'System default'}${sounds}` };
  }
  if (p?.visibility) {
    const where = p.placement === 'top' ? 'top' : p.placement === 'bottom' ? 'bottom' : 'where you left it';
    out.panel = { text: p.visibility === 'off' ? 'Turned off' : `${p.visibility === 'always' ? 'Always on screen' : 'While dictating'} · ${where}` };
  }

  const active = i.modes?.profiles.find((m) => m.id === i.modes?.active);
  if (active) out.modes = { text: `Default: ${active.name}` };
  if (active?.text_model) out.text = { text: textModelShortName(active.text_model.model) };

  const set = i.cloud ? i.cloud.filter(keyStored).length : i.providers.filter((x) => x.id !== 'local' && x.configured).length;
  const all = i.cloud ? i.cloud.length : i.providers.filter((x) => x.id !== 'local').length;
  const speechNeedsKey = selection.provider !== 'local' && provider !== undefined && !provider.configured;
  out.keys = { text: `${set} of ${all} set`, attention: speechNeedsKey };

  out.general = {
    text: `${i.settings.ui_language === 'he' ? `${isolated('עברית')} interface` : 'English interface'}${p?.reduced_motion ? ' · reduced motion' : ''}`,
  };
  out.appearance = { text: i.themeName };
  if (i.recordings > 0) out.data = { text: `${i.recordings.toLocaleString()} ${i.recordings === 1 ? 'dictation' : 'dictations'} kept` };
  const offered = offeredUpdate(i.update);
  out.about = offered ? { text: offered, attention: true } : { text: `Version ${i.version}` };
  return out;
}
