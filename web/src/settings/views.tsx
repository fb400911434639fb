// Which view fills each settings section. A section whose area this version does not have says
// so; a later area replaces its entry here.
import { Clock } from 'lucide-react';
import type { SectionView } from './context';
import type { SectionId } from './sections';
import { AccountSection } from './AccountSection';
import { AppearanceSection } from './appearance';
import { EngineSection, GeneralSection, KeysSection, MicrophoneSection, ShortcutsSection } from './desktopSections';
import { PanelSection } from './panelSection';
import { StorageSection } from './StorageSection';
import { AboutSection } from './about';
import { ModesSection } from './modesSection';

export function Unavailable({ title, text }: { title: string; text: string }) {
  return (
    <section className="settings-unavailable" aria-label={title}>
      <Clock size={18} aria-hidden="true" />
      <div>
        <h3>{title}</h3>
        <p>{text}</p>
      </div>
    </section>
  );
}

const later = (title: string, text: string): SectionView => () => <Unavailable title={title} text={text} />;

export const sectionViews: Record<SectionId, SectionView> = {
  engine: (c) => <EngineSection {...c} />,
  shortcuts: (c) => <ShortcutsSection {...c} />,
  microphone: (c) => <MicrophoneSection {...c} />,
  panel: (c) => <PanelSection {...c} />,
  modes: (c) => <ModesSection {...c} />,
  text: later('Text models', 'Text models come with writing modes, which are not available in this version yet.'),
  keys: (c) => <KeysSection {...c} />,
  general: (c) => <GeneralSection {...c} />,
  appearance: (c) => <AppearanceSection theme={c.theme} />,
  account: () => <AccountSection />,
  data: (c) => <StorageSection savedCount={c.recordings ? c.recordings.snapshot.recordings.length : null} />,
  about: (c) => <AboutSection version={c.version} updates={c.updates} />,
};
