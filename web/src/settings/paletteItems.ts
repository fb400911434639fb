// What the search palette offers for a query: actions, settings and dictations, at most 5, 5 and
// 6 of them, in that group order.
import type { LucideIcon } from 'lucide-react';
import { BarChart3, BookOpen, Compass, FileText, Home, Mic, RefreshCw, Settings, SlidersHorizontal, Square } from 'lucide-react';
import { textDirection } from '../page/labels';
import { matchesQuery } from '../ui/format';
import { paletteEntries, rankSettings } from './search';
import type { SectionId } from './sections';

export type PaletteGroup = 'Actions' | 'Settings' | 'Dictations';

export interface PaletteItem {
  id: string;
  group: PaletteGroup;
  label: string;
  detail?: string;
  icon: LucideIcon;
  keys?: string[];
  direction?: 'rtl' | 'ltr';
  run: () => void;
}

export interface PaletteDictation {
  id: string;
  text: string;
  language: string;
  created_at_ms: number;
}

export interface PaletteInputs {
  recording: boolean;
  shortcut: string | null;
  start: () => void;
  stop: () => void;
  goTab: (tab: 'home' | 'statistics' | 'dictionary') => void;
  openSettings: (section: SectionId, query?: string) => void;
  replayGuide: () => void;
  // Present only when the program checks for updates.
  checkUpdates?: () => void;
  dictations: PaletteDictation[];
  showDictation: (id: string) => void;
}

const groupLimits: Record<PaletteGroup, number> = { Actions: 5, Settings: 5, Dictations: 6 };
const groupOrder: PaletteGroup[] = ['Actions', 'Settings', 'Dictations'];

export function limitGroups(items: PaletteItem[]): PaletteItem[] {
  return groupOrder.flatMap((g) => items.filter((i) => i.group === g).slice(0, groupLimits[g]));
}

const shortLabel = (text: string) => (text.length > 90 ? `${text.slice(0, 90)}…` : text);
const when = (ms: number) => new Date(ms).toLocaleString(undefined, { weekday: 'short', hour: '2-digit', minute: '2-digit' });

export function paletteItems(query: string, i: PaletteInputs): PaletteItem[] {
  const q = query.trim();
  const action = (id: string, label: string, keywords: string, icon: LucideIcon, run: () => void, keys?: string[]): PaletteItem[] =>
    matchesQuery(q, label, keywords) ? [{ id, group: 'Actions', label, icon, run, keys }] : [];
  const recordKeys = i.shortcut ? i.shortcut.split('+') : undefined;
  const items: PaletteItem[] = [
    ...(i.recording
      ? action('stop', 'Stop dictation', 'record dictate speak', Square, i.stop, recordKeys)
      : action('start', 'Start dictation', 'record dictate speak', Mic, () => (i.goTab('home'), i.start()), recordKeys)),
    ...action('home', 'Go to Home', 'history dictations', Home, () => i.goTab('home'), ['Ctrl', '1']),
    ...action('statistics', 'Go to Statistics', 'stats numbers words', BarChart3, () => i.goTab('statistics'), ['Ctrl', '2']),
    ...action('dictionary', 'Go to Dictionary', 'words corrections snippets vocabulary', BookOpen, () => i.goTab('dictionary'), ['Ctrl', '3']),
    ...action('settings', 'Open Settings', 'preferences options', Settings, () => i.openSettings('general'), ['Ctrl', ',']),
    ...action('guide', 'Run the first-run guide again', 'onboarding setup tutorial', Compass, i.replayGuide),
    ...(i.checkUpdates ? action('updates', 'Check for updates', 'version upgrade', RefreshCw, i.checkUpdates) : []),
  ];
  if (q === '') return items;
  for (const r of rankSettings(q, paletteEntries))
    items.push({
      id: `setting-${r.section}-${r.title}`,
      group: 'Settings',
      label: r.title,
      detail: r.sectionLabel,
      icon: SlidersHorizontal,
      run: () => i.openSettings(r.section, q),
    });
  for (const d of i.dictations)
    if (matchesQuery(q, d.text))
      items.push({
        id: `dictation-${d.id}`,
        group: 'Dictations',
        label: shortLabel(d.text),
        detail: when(d.created_at_ms),
        icon: FileText,
        direction: textDirection(d.text),
        run: () => i.showDictation(d.id),
      });
  return items;
}
