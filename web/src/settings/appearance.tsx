// The appearance section: one theme for the window, the panel and the tray, picked from cards that
// show each theme in miniature.
import { useState } from 'react';
import type { Theme, ThemeState } from '../theme/themes';
import { useShortcutDesktop } from './desktopSupport';
import { SegmentedChoice, SettingRow, SettingsGroup } from '../ui/blocks';

type Kind = 'all' | 'dark' | 'light';

export function themesShown(themes: readonly Theme[], kind: Kind, search: string): Theme[] {
  const text = search.trim().toLowerCase();
  return themes.filter(
    (t) => (kind === 'all' || t.kind === kind) && (!text || t.name.toLowerCase().includes(text) || t.description.toLowerCase().includes(text)),
  );
}

export function ThemePreview({ theme }: { theme: Theme }) {
  const u = theme.ui;
  return (
    <span className="theme-preview" style={{ background: u.bg }} aria-hidden="true">
      <span className="theme-preview-rail" style={{ background: u.backdrop ?? u.bgRail, borderInlineEnd: `1px solid ${u.border}` }}>
        <i style={{ background: u.accentSoft, width: '100%' }} />
        <i style={{ background: u.borderStrong, width: '80%' }} />
        <i style={{ background: u.borderStrong, width: '65%' }} />
      </span>
      <span className="theme-preview-body">
        <i style={{ background: u.text, width: '78%', opacity: 0.85 }} />
        <i style={{ background: u.textMuted, width: '92%' }} />
        <i style={{ background: u.textMuted, width: '60%' }} />
        <b style={{ background: u.accent }} />
      </span>
    </span>
  );
}

export function AppearanceSection({ theme, shell }: { theme: ThemeState; shell: boolean }) {
  // The tray menu is named only where the tray icon is up.
  const tray = useShortcutDesktop(shell, '').value?.tray !== false;
  const [kind, setKind] = useState<Kind>('all');
  const [search, setSearch] = useState('');
  const shown = themesShown(theme.themes, kind, search);
  return (
    <>
      <SettingsGroup title="Interface">
        <SettingRow
          title="Theme"
          detail={`Applies to the whole application: the window, its title bar, ${tray ? 'the tray menu ' : ''}and the floating recording panel.`}
        >
          <span className="badge">{theme.theme.name}</span>
        </SettingRow>
      </SettingsGroup>
      <div className="theme-toolbar">
        <SegmentedChoice<Kind>
          label="Filter themes"
          value={kind}
          onChange={setKind}
          options={[
            { id: 'all', label: 'All' },
            { id: 'dark', label: 'Dark' },
            { id: 'light', label: 'Light' },
          ]}
        />
        <input
          type="search"
          className="field"
          aria-label="Search themes"
          placeholder="Search themes"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </div>
      {shown.length === 0 ? (
        <p className="settings-empty">No theme matches “{search}”.</p>
      ) : (
        <div className="theme-grid">
          {shown.map((t) => (
            <button
              key={t.id}
              type="button"
              className="theme-card"
              aria-pressed={t.id === theme.theme.id}
              style={{ background: t.ui.bgElevated, color: t.ui.text, borderColor: t.id === theme.theme.id ? t.ui.accent : t.ui.border }}
              onClick={() => theme.select(t.id)}
            >
              <ThemePreview theme={t} />
              <span className="theme-card-caption">
                <strong>{t.name}</strong> <small style={{ color: t.ui.textMuted }}>{t.kind === 'dark' ? 'Dark' : 'Light'}</small>
                <span style={{ color: t.ui.textMuted }}>{t.description}</span>
              </span>
            </button>
          ))}
        </div>
      )}
    </>
  );
}
