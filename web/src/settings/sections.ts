// The settings dialog's sections: their order, groups, labels and purpose lines, and the address
// values that name them.
import type { LucideIcon } from 'lucide-react';
import { AppWindow, Cpu, Info, KeyRound, Keyboard, Mic, Palette, PenLine, Settings2, Shield, Sparkles, UserRound } from 'lucide-react';

export type SectionId = 'engine' | 'shortcuts' | 'microphone' | 'panel' | 'modes' | 'text' | 'keys' | 'general' | 'appearance' | 'account' | 'data' | 'about';

export interface SectionInfo {
  id: SectionId;
  group: 'Dictation' | 'Writing' | 'App' | 'You';
  label: string;
  purpose: string;
  icon: LucideIcon;
}

export const settingsSections: readonly SectionInfo[] = [
  { id: 'engine', group: 'Dictation', label: 'Speech engine', purpose: 'The model that turns your voice into text, and where it runs.', icon: Cpu },
  {
    id: 'shortcuts',
    group: 'Dictation',
    label: 'Shortcuts & pasting',
    purpose: 'The keys that start and stop dictation, and where the text goes.',
    icon: Keyboard,
  },
  { id: 'microphone', group: 'Dictation', label: 'Microphone & sound', purpose: 'Which microphone records you, and the sounds around a dictation.', icon: Mic },
  {
    id: 'panel',
    group: 'Dictation',
    label: 'Floating panel',
    purpose: 'The small strip that shows a dictation while you work in other apps.',
    icon: AppWindow,
  },
  {
    id: 'modes',
    group: 'Writing',
    label: 'Modes',
    purpose: 'What happens to your words once they are heard: as spoken, polished, or a command.',
    icon: PenLine,
  },
  { id: 'text', group: 'Writing', label: 'Text models', purpose: 'The language models that polish your words and run commands.', icon: Sparkles },
  {
    id: 'keys',
    group: 'Writing',
    label: 'API keys',
    purpose: 'Keys for the cloud services your models use. They are typed only into the system dialog.',
    icon: KeyRound,
  },
  { id: 'general', group: 'App', label: 'General', purpose: 'Languages, motion and how the app runs.', icon: Settings2 },
  { id: 'appearance', group: 'App', label: 'Appearance', purpose: 'One theme for the window, the floating panel and the tray.', icon: Palette },
  { id: 'account', group: 'You', label: 'Account & sync', purpose: 'Optional: back up and sync your dictionary and settings across devices.', icon: UserRound },
  { id: 'data', group: 'You', label: 'Privacy & data', purpose: 'Where your recordings, transcripts and keys are kept, and how to delete them.', icon: Shield },
  { id: 'about', group: 'You', label: 'About & updates', purpose: 'Your version, updates and the legal notices.', icon: Info },
];

export const settingsGroups = ['Dictation', 'Writing', 'App', 'You'] as const;

export const sectionLabels = Object.fromEntries(settingsSections.map((s) => [s.id, s.label])) as Record<SectionId, string>;

const aliases: Record<string, SectionId> = { models: 'engine', transcription: 'engine', system: 'panel' };

// Only the tables' own keys name sections: "toString" or "constructor" open General.
export function resolveSection(raw: string | null | undefined): SectionId {
  if (!raw) return 'general';
  if (Object.hasOwn(sectionLabels, raw)) return raw as SectionId;
  return Object.hasOwn(aliases, raw) ? aliases[raw] : 'general';
}

// What an editor inside the dialog reports: unsaved edits ask before the dialog closes, and work
// in progress keeps it open.
export interface EditorState {
  dirty: boolean;
  busy: boolean;
}

export function closeDecision(editor: EditorState): 'stay' | 'ask' | 'close' {
  if (editor.busy) return 'stay';
  return editor.dirty ? 'ask' : 'close';
}
