// Which view fills each settings section. A section whose area this version does not have says
// so; a later area replaces its entry here.
import { Clock } from 'lucide-react';
import type { SectionView } from './context';
import type { SectionId } from './sections';
import { AppearanceSection } from './appearance';
import { StorageSection } from './StorageSection';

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
  engine: later('Speech engine', 'Engine setup is not available in this version yet.'),
  shortcuts: later('Shortcuts & pasting', 'Shortcut settings are not available in this version yet.'),
  microphone: later('Microphone & sound', 'Microphone settings are not available in this version yet.'),
  panel: later('Floating panel', 'Panel settings are not available in this version yet.'),
  modes: later('Writing modes', 'Writing modes are not available in this version yet.'),
  text: later('Text models', 'Text models come with writing modes, which are not available in this version yet.'),
  keys: later('API keys', 'Key settings are not available in this version yet.'),
  general: later('General', 'General settings are not available in this version yet.'),
  appearance: (c) => <AppearanceSection theme={c.theme} />,
  account: later('Account & sync', 'Sign-in and account sync are not available in this version yet.'),
  data: (c) => <StorageSection savedCount={c.recordings ? c.recordings.snapshot.recordings.length : null} />,
  about: later('Updates', 'Updates are not available in this version yet.'),
};
