// The search palette: one field over actions, settings and dictations, driven from the keyboard.
import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { CornerDownLeft } from 'lucide-react';
import { limitGroups, type PaletteItem } from './paletteItems';

export function Palette({ onClose, itemsFor }: { onClose: () => void; itemsFor: (query: string) => PaletteItem[] }) {
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const listId = useId();
  const items = useMemo(() => limitGroups(itemsFor(query.trim())), [itemsFor, query]);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    field.current?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, []);
  useLayoutEffect(() => {
    list.current?.querySelector('[aria-selected=true]')?.scrollIntoView({ block: 'nearest' });
  }, [active, items]);

  const run = (item: PaletteItem | undefined) => {
    if (!item) return;
    onClose();
    item.run();
  };
  const onKey = (event: React.KeyboardEvent) => {
    if (event.key === 'ArrowDown') setActive((a) => Math.min(a + 1, items.length - 1));
    else if (event.key === 'ArrowUp') setActive((a) => Math.max(a - 1, 0));
    else if (event.key === 'Enter') run(items[active]);
    else if (event.key === 'Escape') {
      event.nativeEvent.stopImmediatePropagation();
      onClose();
    } else return;
    event.preventDefault();
    event.stopPropagation();
  };

  let group = '';
  return (
    <div className="palette-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="palette" role="dialog" aria-modal="true" aria-label="Search">
        <div className="palette-field">
          <input
            ref={field}
            role="combobox"
            aria-expanded="true"
            aria-controls={listId}
            aria-activedescendant={items[active] ? `${listId}-${active}` : undefined}
            aria-label="Search dictations, settings and actions"
            placeholder="Search dictations, settings and actions"
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setActive(0);
            }}
            onKeyDown={onKey}
          />
          <kbd>Esc</kbd>
        </div>
        {items.length === 0 ? (
          <p className="palette-empty">Nothing matches “{query}”.</p>
        ) : (
          <ul ref={list} id={listId} role="listbox" className="palette-list" aria-label="Results">
            {items.map((item, i) => {
              const heading = item.group !== group ? (group = item.group) : null;
              const Icon = item.icon;
              return (
                <li key={item.id} role="presentation">
                  {heading && (
                    <div className="palette-group" role="presentation">
                      {heading}
                    </div>
                  )}
                  <div
                    id={`${listId}-${i}`}
                    role="option"
                    aria-selected={i === active}
                    className="palette-item"
                    onMouseMove={() => setActive(i)}
                    onClick={() => run(item)}
                  >
                    <Icon size={15} aria-hidden="true" />
                    <span className="palette-label" dir={item.direction}>
                      {item.label}
                    </span>
                    {item.detail && <span className="palette-detail">{item.detail}</span>}
                    {item.keys ? (
                      <span className="palette-keys">
                        {item.keys.map((k) => (
                          <kbd key={k}>{k}</kbd>
                        ))}
                      </span>
                    ) : (
                      i === active && <CornerDownLeft size={13} aria-hidden="true" className="palette-enter" />
                    )}
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </div>
  );
}
