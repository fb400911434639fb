// Which view fills each settings section.
import type { SectionView } from './context';
import type { SectionId } from './sections';
import { AccountSection } from './AccountSection';
import { AppearanceSection } from './appearance';
import { GeneralSection, MicrophoneSection } from './desktopSections';
import { EngineSection } from './EngineSection';
import { KeysSection } from './KeysSection';
import { ShortcutsSection } from './ShortcutsSection';
import { PanelSection } from './panelSection';
import { StorageSection } from './StorageSection';
import { AboutSection } from './about';
import { ModesSection } from './modesSection';
import { TextModelsView } from './TextModelsView';

export const sectionViews: Record<SectionId, SectionView> = {
  engine: (c) => <EngineSection {...c} />,
  shortcuts: (c) => <ShortcutsSection {...c} />,
  microphone: (c) => <MicrophoneSection {...c} />,
  panel: (c) => <PanelSection {...c} />,
  modes: (c) => <ModesSection {...c} />,
  text: (c) => <TextModelsView onOpenSection={c.open} onOpenKeys={c.openKeys} />,
  keys: (c) => <KeysSection {...c} />,
  general: (c) => <GeneralSection {...c} />,
  appearance: (c) => <AppearanceSection theme={c.theme} shell={c.shell} />,
  account: () => <AccountSection />,
  data: (c) => <StorageSection savedCount={c.recordings ? c.recordings.snapshot.recordings.length : null} />,
  about: (c) => <AboutSection version={c.version} updates={c.updates} />,
};
