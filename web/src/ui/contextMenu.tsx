// The page's own context menu: one open at a time, placed inside the window, driven by the keyboard.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';

export interface MenuCommand {
  kind?: 'command';
  label: string;
  icon?: ReactNode;
  hint?: string;
  disabled?: boolean;
  danger?: boolean;
  run: () => void;
}
export interface MenuSeparator {
  kind: 'separator';
}
export type MenuEntry = MenuCommand | MenuSeparator;

interface OpenMenu {
  x: number;
  y: number;
  entries: MenuEntry[];
  direction: 'ltr' | 'rtl';
  restore: HTMLElement | null;
}

let open: OpenMenu | null = null;
const listeners = new Set<() => void>();
const answered = new WeakSet<Event>();
const margin = 8;

function set(next: OpenMenu | null): void {
  open = next;
  for (const l of [...listeners]) l();
}

type MenuEvent = {
  clientX?: number;
  clientY?: number;
  currentTarget?: EventTarget | null;
  target?: EventTarget | null;
  preventDefault(): void;
  nativeEvent?: Event;
};

export function openContextMenu(event: MenuEvent, entries: (MenuEntry | null | undefined | false)[]): void {
  event.preventDefault();
  const native = event.nativeEvent ?? (event as unknown as Event);
  answered.add(native);
  const kept = entries.filter((e): e is MenuEntry => !!e);
  if (!kept.some((e) => e.kind !== 'separator')) {
    closeContextMenu(false);
    return;
  }
  let { clientX: x, clientY: y } = event;
  if (!x && !y) {
    const target = (event.currentTarget ?? event.target) as HTMLElement | null;
    const box = target?.getBoundingClientRect?.();
    x = (box?.left ?? 0) + 8;
    y = box?.bottom ?? 0;
  }
  set({
    x: x ?? 0,
    y: y ?? 0,
    entries: kept,
    direction: document.documentElement.dir === 'rtl' ? 'rtl' : 'ltr',
    restore: document.activeElement as HTMLElement | null,
  });
}

export function closeContextMenu(restoreFocus: boolean): void {
  const was = open;
  if (!was) return;
  set(null);
  if (restoreFocus) was.restore?.focus?.();
}

export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  view: { width: number; height: number },
  direction: 'ltr' | 'rtl',
): { left: number; top: number } {
  let left = direction === 'rtl' ? x - width : x;
  if (left + width > view.width - margin) left = x - width;
  left = Math.max(margin, left);
  let top = y;
  if (top + height > view.height - margin) top = y - height;
  top = Math.max(margin, top);
  left = Math.max(margin, Math.min(left, view.width - width - margin));
  return { left, top };
}

function isTextField(target: EventTarget | null): target is HTMLInputElement | HTMLTextAreaElement {
  if (target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLInputElement && !['range', 'checkbox', 'radio'].includes(target.type);
}

function editMenu(field: HTMLInputElement | HTMLTextAreaElement): MenuEntry[] {
  const selected = (field.selectionEnd ?? 0) > (field.selectionStart ?? 0);
  const writable = !field.readOnly && !field.disabled;
  const command = (name: string) => () => {
    field.focus();
    document.execCommand(name);
  };
  return [
    { label: 'Cut', hint: 'Ctrl+X', disabled: !(selected && writable), run: command('cut') },
    { label: 'Copy', hint: 'Ctrl+C', disabled: !selected, run: command('copy') },
    {
      label: 'Paste',
      hint: 'Ctrl+V',
      disabled: !writable,
      run: () => {
        field.focus();
        navigator.clipboard?.readText().then(
          (text) => text && document.execCommand('insertText', false, text),
          () => {},
        );
      },
    },
    { kind: 'separator' },
    {
      label: 'Select all',
      hint: 'Ctrl+A',
      disabled: field.value === '',
      run: () => {
        field.focus();
        field.select();
      },
    },
  ];
}

export function installPageContextMenu(): () => void {
  const onMenu = (event: MouseEvent) => {
    if (answered.has(event)) return;
    event.preventDefault();
    if (isTextField(event.target)) openContextMenu(event, editMenu(event.target));
    else closeContextMenu(false);
  };
  document.addEventListener('contextmenu', onMenu);
  return () => document.removeEventListener('contextmenu', onMenu);
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function ContextMenuLayer() {
  const menu = useSyncExternalStore(subscribe, () => open);
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);

  useLayoutEffect(() => {
    setPlace(null);
    if (!menu || !box.current) return;
    const r = box.current.getBoundingClientRect();
    setPlace(placeMenu(menu.x, menu.y, r.width, r.height, { width: window.innerWidth, height: window.innerHeight }, menu.direction));
  }, [menu]);

  useEffect(() => {
    if (!menu || !place) return;
    box.current?.querySelector<HTMLElement>('[role=menuitem]:not([disabled])')?.focus();
  }, [menu, place]);

  useEffect(() => {
    if (!menu) return;
    const away = () => closeContextMenu(false);
    window.addEventListener('scroll', away, true);
    window.addEventListener('resize', away);
    window.addEventListener('blur', away);
    return () => {
      window.removeEventListener('scroll', away, true);
      window.removeEventListener('resize', away);
      window.removeEventListener('blur', away);
    };
  }, [menu]);

  if (!menu) return null;
  const onKey = (event: React.KeyboardEvent) => {
    const items = [...(box.current?.querySelectorAll<HTMLElement>('[role=menuitem]:not([disabled])') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const go = (i: number) => items[(i + items.length) % items.length]?.focus();
    if (event.key === 'ArrowDown') go(at + 1);
    else if (event.key === 'ArrowUp') go(at < 0 ? items.length - 1 : at - 1);
    else if (event.key === 'Home') go(0);
    else if (event.key === 'End') go(items.length - 1);
    else if (event.key === 'Escape' || event.key === 'Tab') closeContextMenu(true);
    else return;
    event.preventDefault();
  };
  return (
    <div
      className="menu-layer"
      onMouseDown={(e) => e.target === e.currentTarget && closeContextMenu(true)}
      onContextMenu={(e) => {
        e.preventDefault();
        answered.add(e.nativeEvent);
        closeContextMenu(true);
      }}
    >
      <div
        ref={box}
        className="menu"
        role="menu"
        style={place ? { left: place.left, top: place.top } : { left: 0, top: 0, visibility: 'hidden' }}
        onKeyDown={onKey}
      >
        {menu.entries.map((entry, i) =>
          entry.kind === 'separator' ? (
            <div key={i} className="menu-separator" role="separator" />
          ) : (
            <button
              key={i}
              type="button"
              role="menuitem"
              className={entry.danger ? 'menu-item danger' : 'menu-item'}
              disabled={entry.disabled}
              onClick={() => {
                closeContextMenu(true);
                entry.run();
              }}
            >
              <span className="menu-icon" aria-hidden="true">
                {entry.icon}
              </span>
              <span className="menu-label">{entry.label}</span>
              {entry.hint && <span className="menu-hint">{entry.hint}</span>}
            </button>
          ),
        )}
      </div>
    </div>
  );
}
