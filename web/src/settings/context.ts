// What every section of the settings dialog receives from the page root and the dialog.
import type { ReactNode } from 'react';
import type { DesktopPreferences, Microphones } from '../replies';
import type { PageSettings, ProviderDescription, SetupReport } from '../service/client';
import type { SavedRecordingsList } from '../session/savedRecordings';
import type { ThemeState } from '../theme/themes';
import type { EditorState, SectionId } from './sections';
import type { UpdatesController } from './updates';

export type { SystemSettings } from '../replies';
import type { SystemSettings } from '../replies';

export interface SettingsInputs {
  version: string;
  shell: boolean;
  settings: PageSettings;
  // Rejects with the service's sentence when the save is refused.
  onSettings: (s: PageSettings) => Promise<void>;
  settingsDisabled: boolean;
  providers: ProviderDescription[];
  unavailable: string | null;
  capabilityIssue: string | null;
  theme: ThemeState;
  preferences: DesktopPreferences | null;
  preferencesError: string | null;
  onPreferences: (p: DesktopPreferences) => Promise<void>;
  busy: boolean;
  quit: () => void;
  recordings: SavedRecordingsList | null;
  replayGuide: () => void;
  guideError: string | null;
  updates: UpdatesController;
}

// What the dialog adds: the data of the summaries, loaded once when it opens and kept current by
// the sections that change it, and the way to the keys section.
export interface SettingsContext extends SettingsInputs {
  setup: SetupReport | null;
  setSetup: (r: SetupReport) => void;
  system: SystemSettings | null;
  setSystem: (s: SystemSettings) => void;
  microphones: Microphones | null;
  setMicrophones: (m: Microphones) => void;
  openKeys: (provider?: string) => void;
  keysFocus: string | null;
  open: (section: SectionId) => void;
  // The modes editor reports its unsaved and busy states, which guard closing the dialog.
  reportEditor: (state: EditorState) => void;
}

export type SectionView = (c: SettingsContext) => ReactNode;
