// The small shared pieces of the main window: the product mark, settings rows, switches,
// segmented choices, problem boxes, modal dialogs and the popover behaviour.
import { useEffect, useId, useRef, type ReactNode, type RefObject } from 'react';
import { AlertTriangle, RefreshCw, X } from 'lucide-react';

const markHeights = [0.38, 0.7, 1, 0.62, 0.86, 0.5, 0.3];

export function ProductMark({ size = 18 }: { size?: number }) {
  return (
    <svg className="product-mark" viewBox="0 0 26.5 20" width={1.1 * size} height={size} fill="currentColor" aria-hidden="true" focusable="false">
      {markHeights.map((h, i) => (
        <rect key={i} x={4 * i} y={10 - 9 * h} width={2.5} height={18 * h} rx={1.25} />
      ))}
    </svg>
  );
}

export function SettingsGroup({
  title,
  lead,
  note,
  tone,
  children,
}: {
  title?: string;
  lead?: ReactNode;
  note?: ReactNode;
  tone?: string;
  children: ReactNode;
}) {
  // A note that an action brings (below the card, often below the fold) is scrolled into view;
  // the note the group opens with is not.
  const noteRef = useRef<HTMLParagraphElement>(null);
  const opened = useRef(false);
  const noteKey = typeof note === 'string' ? note : Boolean(note);
  useEffect(() => {
    if (opened.current) noteRef.current?.scrollIntoView?.({ block: 'nearest' });
    opened.current = true;
  }, [noteKey]);
  return (
    <section className="settings-group">
      {title && <h3 className="settings-group-title">{title}</h3>}
      {lead}
      <div className="settings-card">{children}</div>
      {note && (
        <p ref={noteRef} className={`settings-note ${tone ?? ''}`} role={tone === 'alert' ? 'alert' : undefined}>
          {note}
        </p>
      )}
    </section>
  );
}

export function SettingRow({
  title,
  detail,
  unbuilt,
  stacked,
  children,
}: {
  title: string;
  detail?: ReactNode;
  unbuilt?: boolean;
  stacked?: boolean;
  children?: ReactNode;
}) {
  return (
    <div className={`setting-row${unbuilt ? ' unbuilt' : ''}${stacked ? ' stacked' : ''}`}>
      <div className="setting-text">
        <strong>{title}</strong>
        {detail && <p>{detail}</p>}
      </div>
      <div className="setting-control">
        {unbuilt && <span className="badge">In development</span>}
        {children}
      </div>
    </div>
  );
}

export function Switch({ on, label, disabled, onChange }: { on: boolean; label: string; disabled?: boolean; onChange?: (on: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      className="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled || !onChange}
      onClick={() => onChange?.(!on)}
    >
      <span className="switch-knob" aria-hidden="true" />
    </button>
  );
}

export interface ChoiceOption<T extends string> {
  id: T;
  label: ReactNode;
  icon?: ReactNode;
}

export function SegmentedChoice<T extends string>({
  label,
  options,
  value,
  disabled,
  onChange,
}: {
  label: string;
  options: ChoiceOption<T>[];
  value: T;
  disabled?: boolean;
  onChange?: (id: T) => void;
}) {
  const off = disabled || !onChange;
  return (
    <div className={`segmented${off ? ' disabled' : ''}`} role="group" aria-label={label}>
      {options.map((o) => (
        <button key={o.id} type="button" aria-pressed={o.id === value} disabled={off} onClick={() => onChange?.(o.id)}>
          {o.icon}
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function ProblemBox({
  title,
  detail,
  keeps,
  onRetry,
  retryLabel = 'Retry',
}: {
  title: string;
  detail?: string;
  keeps?: string;
  onRetry?: () => void;
  retryLabel?: string;
}) {
  return (
    <div className="problem" role="alert">
      <AlertTriangle size={16} aria-hidden="true" />
      <div>
        <strong>{title}</strong>
        {detail && <p>{detail}</p>}
        {keeps && <p className="problem-keeps">{keeps}</p>}
      </div>
      {onRetry && (
        <button type="button" className="button small" onClick={onRetry}>
          <RefreshCw size={14} aria-hidden="true" />
          {retryLabel}
        </button>
      )}
    </div>
  );
}

const focusableSelector =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(focusableSelector)].filter((e) => e.getClientRects().length > 0);
}

// Tab and Shift+Tab cycle over the visible, enabled focusable elements of a modal.
export function keepTabInside(event: KeyboardEvent, root: HTMLElement): void {
  if (event.key !== 'Tab') return;
  const items = focusableIn(root);
  if (items.length === 0) return;
  const active = document.activeElement as HTMLElement | null;
  const inside = !!active && root.contains(active);
  let target: HTMLElement | null = null;
  if (!inside) target = items[0];
  else if (event.shiftKey && (active === items[0] || active === root)) target = items[items.length - 1];
  else if (!event.shiftKey && active === items[items.length - 1]) target = items[0];
  if (target) {
    event.preventDefault();
    target.focus();
  }
}

export function Dialog({ title, onClose, className, children }: { title: string; onClose: () => void; className?: string; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const first = box.current?.querySelector<HTMLElement>('input, textarea, select, button');
    first?.focus();
    const onKey = (event: KeyboardEvent) => {
      const root = box.current;
      if (!root) return;
      if (event.key === 'Escape') {
        event.stopPropagation();
        event.preventDefault();
        close.current();
        return;
      }
      keepTabInside(event, root);
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      before?.focus?.();
    };
  }, []);
  return (
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} className={`dialog ${className ?? ''}`} role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <header className="dialog-head">
          <h2 id={titleId}>{title}</h2>
          <button type="button" className="icon-button" aria-label="Close" onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        {children}
      </div>
    </div>
  );
}

// A dialog's last lines: its failure, if any, then Cancel (when there is something to cancel)
// before the dialog's own actions.
export function DialogFooter({
  error,
  onCancel,
  cancelText = 'Cancel',
  disabled,
  children,
}: {
  error?: string | null;
  onCancel?: () => void;
  cancelText?: string;
  disabled?: boolean;
  children?: ReactNode;
}) {
  return (
    <>
      {error && (
        <p className="settings-note alert" role="alert">
          {error}
        </p>
      )}
      <div className="dialog-actions">
        {onCancel && (
          <button type="button" className="button" disabled={disabled} onClick={onCancel}>
            {cancelText}
          </button>
        )}
        {children}
      </div>
    </>
  );
}

// Focus goes to the current choice, a press outside closes, Escape closes and returns to the anchor.
export function usePopover(open: boolean, popover: RefObject<HTMLElement | null>, anchor: RefObject<HTMLElement | null>, onClose: () => void): void {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    if (!open) return;
    const root = popover.current;
    const first =
      root?.querySelector<HTMLElement>('[role=menuitemradio][aria-checked=true]:not([disabled]), [aria-checked=true][role=radio]:not([disabled])') ??
      root?.querySelector<HTMLElement>('button:not([disabled])');
    first?.focus();
    const onDown = (event: MouseEvent) => {
      const target = event.target as Node;
      if (popover.current?.contains(target) || anchor.current?.contains(target)) return;
      close.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopPropagation();
      event.preventDefault();
      close.current();
      anchor.current?.focus();
    };
    document.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [open, popover, anchor]);
}
