// The window's own frame: the header with the section tabs, the service status and its popover,
// the settings button and the window buttons, and the plain title bar of the start-up screens.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { BarChart3, BookOpen, Copy, Home, Minus, Settings, Square, X, Download } from 'lucide-react';
import { callCommand, isDesktopHost, productName } from '../bridge';
import type { ServiceStatus } from '../page/status';
import { ProductMark, usePopover } from '../ui/blocks';
import { ContextMenuLayer } from '../ui/contextMenu';

export type Section = 'home' | 'statistics' | 'dictionary';
export const sections: { id: Section; label: string; icon: typeof Home }[] = [
  { id: 'home', label: 'Home', icon: Home },
  { id: 'statistics', label: 'Statistics', icon: BarChart3 },
  { id: 'dictionary', label: 'Dictionary', icon: BookOpen },
];

export const laterText = 'Not available in this version yet.';

// The header drags the window; groups of controls inside it do not.
const noDrag = { 'data-drag-region': 'false' } as const;

function startDrag(event: React.MouseEvent<HTMLElement>): void {
  const region = (event.target as HTMLElement).closest('[data-drag-region]');
  if (event.button !== 0 || event.detail > 1 || region?.getAttribute('data-drag-region') !== 'deep') return;
  void callCommand('window_command', { command: 'start-drag' }).catch(() => {});
}

const drag = { 'data-drag-region': 'deep', onMouseDown: startDrag } as const;

export function SectionTabs({ tab, onTab, available }: { tab: Section | null; onTab: (s: Section) => void; available: ReadonlySet<Section> }) {
  const nav = useRef<HTMLElement>(null);
  const [thumb, setThumb] = useState<{ left: number; width: number } | null>(null);
  const measure = useCallback(() => {
    const active = nav.current?.querySelector<HTMLElement>('[aria-current=page]');
    setThumb(active ? { left: active.offsetLeft, width: active.offsetWidth } : null);
  }, []);
  useLayoutEffect(measure, [measure, tab]);
  useEffect(() => {
    window.addEventListener('resize', measure);
    void document.fonts?.ready.then(measure);
    return () => window.removeEventListener('resize', measure);
  }, [measure]);
  return (
    <nav ref={nav} className="section-tabs" aria-label="Sections" {...noDrag}>
      {sections.map(({ id, label, icon: Icon }, i) => {
        const off = !available.has(id);
        return (
          <button
            key={id}
            type="button"
            className="section-tab"
            aria-current={tab === id ? 'page' : undefined}
            aria-keyshortcuts={`Control+${i + 1}`}
            disabled={off}
            title={off ? laterText : undefined}
            onClick={() => onTab(id)}
          >
            <Icon size={15} aria-hidden="true" />
            <span>{label}</span>
          </button>
        );
      })}
      {thumb && tab && <span className="section-thumb" aria-hidden="true" style={{ insetInlineStart: thumb.left, width: thumb.width }} />}
    </nav>
  );
}

export function StatusPopover({
  status,
  onClose,
  onAction,
  onEngineSettings,
  updateReady,
  onUpdate,
  anchor,
}: {
  status: ServiceStatus;
  onClose: () => void;
  onAction: () => void;
  onEngineSettings?: () => void;
  updateReady?: string | null;
  onUpdate?: () => void;
  anchor: React.RefObject<HTMLElement | null>;
}) {
  const box = useRef<HTMLDivElement>(null);
  usePopover(true, box, anchor, onClose);
  const then = (step?: () => void) => () => {
    onClose();
    step?.();
  };
  const reconnect = status.tone === 'offline' || status.tone === 'checking';
  return (
    <div ref={box} className="status-popover popover" role="dialog" aria-label="Status">
      <div className="status-popover-head">
        <span className="badge" data-tone={status.tone}>
          {status.title}
        </span>
        <p>{status.detail}</p>
      </div>
      {reconnect ? (
        <button type="button" className="popover-item" onClick={then(onAction)}>
          {status.action}
        </button>
      ) : (
        <button
          type="button"
          className="popover-item"
          disabled={!onEngineSettings}
          title={onEngineSettings ? undefined : laterText}
          onClick={then(onEngineSettings)}
        >
          <Settings size={14} aria-hidden="true" /> Speech engine settings
        </button>
      )}
      {updateReady && onUpdate && (
        <button type="button" className="popover-item" onClick={then(onUpdate)}>
          <Download size={14} aria-hidden="true" /> Version {updateReady} is ready to install
        </button>
      )}
    </div>
  );
}

export function WindowButtons() {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const ask = () =>
      void callCommand('window_state').then(
        (s) => setMaximized(s.maximized),
        () => {},
      );
    ask();
    window.addEventListener('resize', ask);
    return () => window.removeEventListener('resize', ask);
  }, []);
  const send = (command: string) => callCommand('window_command', { command });
  return (
    <div className="window-buttons" role="group" aria-label="Window" {...noDrag}>
      <button type="button" tabIndex={-1} aria-label="Minimize" onClick={() => void send('minimize').catch(() => {})}>
        <Minus size={14} aria-hidden="true" />
      </button>
      <button
        type="button"
        tabIndex={-1}
        aria-label={maximized ? 'Restore' : 'Maximize'}
        onClick={() =>
          void send('toggle-maximize').then(
            () => setMaximized((m) => !m),
            () => {},
          )
        }
      >
        {maximized ? <Copy size={13} aria-hidden="true" /> : <Square size={12} aria-hidden="true" />}
      </button>
      <button type="button" tabIndex={-1} className="window-close" aria-label="Close" onClick={() => void send('close').catch(() => {})}>
        <X size={15} aria-hidden="true" />
      </button>
    </div>
  );
}

export function PlainTitleBar({ title }: { title: string }) {
  return (
    <header className="titlebar plain" {...drag}>
      <span className="brand">
        <ProductMark />
        <span>{title}</span>
      </span>
      {isDesktopHost() && <WindowButtons />}
    </header>
  );
}

// A start-up screen: the plain title bar over one card.
export function StartupScreen({ children }: { children: ReactNode }) {
  return (
    <div className="shell">
      <PlainTitleBar title={productName} />
      <main className="shell-body startup">
        {children}
        <ContextMenuLayer />
      </main>
    </div>
  );
}

export function OpeningCard() {
  return (
    <section className="startup-card" role="status">
      <span className="spinner" aria-hidden="true" />
      Opening your dictations…
    </section>
  );
}

export interface HeaderProps {
  tab: Section | null;
  onTab: (s: Section) => void;
  available: ReadonlySet<Section>;
  settingsOpen: boolean;
  onSettings?: () => void;
  status: ServiceStatus;
  onStatusAction: () => void;
  onEngineSettings?: () => void;
  updateReady?: string | null;
  onUpdate?: () => void;
}

export function AppHeader(p: HeaderProps) {
  const [open, setOpen] = useState(false);
  const chip = useRef<HTMLButtonElement>(null);
  return (
    <header className="titlebar" {...drag}>
      <span className="brand" role="img" aria-label={productName}>
        <ProductMark />
      </span>
      <SectionTabs tab={p.settingsOpen ? null : p.tab} onTab={p.onTab} available={p.available} />
      <span className="titlebar-space" />
      <div className="titlebar-tools" {...noDrag}>
        {p.updateReady && p.onUpdate && (
          <button type="button" className="update-pill" title={`Version ${p.updateReady} is downloaded and checked`} onClick={p.onUpdate}>
            <Download size={14} aria-hidden="true" /> Update ready
          </button>
        )}
        <div className="status-anchor">
          <button
            ref={chip}
            type="button"
            className="status-chip"
            data-tone={p.status.tone}
            title={`${p.status.title} · ${p.status.detail}`}
            aria-expanded={open}
            onClick={() => setOpen((o) => !o)}
          >
            <span className="status-dot" aria-hidden="true" />
            <strong data-testid="status-title">{p.status.title}</strong>
            <span className="status-detail" data-testid="status-detail">
              {p.status.detail}
            </span>
          </button>
          {open && (
            <StatusPopover
              status={p.status}
              anchor={chip}
              onClose={() => setOpen(false)}
              onAction={p.onStatusAction}
              onEngineSettings={p.onEngineSettings}
              updateReady={p.updateReady}
              onUpdate={p.onUpdate}
            />
          )}
        </div>
        <button
          type="button"
          className="icon-button"
          aria-label="Settings"
          title={p.onSettings ? 'Settings (Ctrl ,)' : laterText}
          aria-keyshortcuts="Control+Comma"
          aria-pressed={p.settingsOpen}
          disabled={!p.onSettings}
          onClick={p.onSettings}
        >
          <Settings size={16} aria-hidden="true" />
        </button>
      </div>
      {isDesktopHost() && <WindowButtons />}
    </header>
  );
}
