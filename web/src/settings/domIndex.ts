// The settings dialog's own search reads the rendered sections: every text and label, gathered
// under the setting (or heading) it belongs to; a chosen result is found again and highlighted.
import type { IndexEntry } from './search';
import type { SectionId } from './sections';

const skipped = new Set(['STYLE', 'SCRIPT', 'TEXTAREA']);

function ownTitle(el: Element): string | null {
  for (const child of el.children) if (child.tagName === 'H3' || child.tagName === 'H4') return (child.textContent ?? '').trim();
  if ((el.tagName === 'LI' || el.tagName === 'SECTION') && el.getAttribute('aria-label')) return el.getAttribute('aria-label');
  return null;
}

function anchorOf(el: Element, section: Element): { anchor: Element; title: string } {
  const row = el.closest('.setting-row');
  if (row && section.contains(row)) return { anchor: row, title: (row.querySelector('.setting-text > strong')?.textContent ?? '').trim() };
  let at: Element | null = el.tagName === 'H3' || el.tagName === 'H4' ? el.parentElement : el;
  while (at && at !== section) {
    const title = ownTitle(at);
    if (title) return { anchor: at, title };
    at = at.parentElement;
  }
  return { anchor: section, title: '' };
}

const tidy = (text: string) => text.replace(/\s+/g, ' ').trim();

export function buildSettingsIndex(container: Element): IndexEntry[] {
  const entries = new Map<Element, IndexEntry>();
  const add = (section: Element, el: Element, text: string | null) => {
    const clean = tidy(text ?? '');
    if (!clean) return;
    const { anchor, title } = anchorOf(el, section);
    let entry = entries.get(anchor);
    if (!entry) {
      const groupTitle = tidy(anchor.closest('.settings-group')?.querySelector('.settings-group-title')?.textContent ?? '');
      entry = {
        section: section.getAttribute('data-section') as SectionId,
        title,
        group: groupTitle && groupTitle !== title ? groupTitle : undefined,
        texts: [],
      };
      entries.set(anchor, entry);
    }
    if (!entry.texts.includes(clean)) entry.texts.push(clean);
  };
  for (const section of container.querySelectorAll('[data-section]')) {
    const walker = section.ownerDocument.createTreeWalker(section, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
      acceptNode: (n) => (n.nodeType === 1 && skipped.has((n as Element).tagName) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
    });
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.nodeType === 3) add(section, node.parentElement!, node.textContent);
      else for (const name of ['aria-label', 'placeholder', 'title']) add(section, node as Element, (node as Element).getAttribute(name));
    }
  }
  return [...entries.values()];
}

function matches(el: Element, title: string): boolean {
  if (el.classList.contains('setting-row')) return tidy(el.querySelector('.setting-text > strong')?.textContent ?? '') === title;
  if (el.tagName === 'H3' || el.tagName === 'H4') return tidy(el.textContent ?? '') === title;
  return el.getAttribute('aria-label') === title;
}

const candidates = '.setting-row, h3, h4, li[aria-label], section[aria-label]';
const visible = (el: Element) => (el as HTMLElement).getClientRects().length > 0;

// Opens what hides the setting, scrolls it to the centre and replays the highlight; retries each
// frame for 3 s while the section may still be loading. The answer cancels.
export function revealSetting(scroller: HTMLElement, title: string): () => void {
  let frame = 0;
  let clear: ReturnType<typeof setTimeout> | undefined;
  let target: HTMLElement | null = null;
  const deadline = performance.now() + 3000;
  const attempt = () => {
    const shown = scroller.querySelector<HTMLElement>('[data-section]:not([hidden])');
    if (shown) {
      for (const el of shown.querySelectorAll(candidates))
        if (matches(el, title)) for (let d = el.closest('details'); d; d = d.parentElement?.closest('details') ?? null) d.open = true;
      const found = [...shown.querySelectorAll(candidates)].find((el) => matches(el, title) && visible(el));
      target = (found && (found.tagName === 'H3' || found.tagName === 'H4') ? found.parentElement : found) as HTMLElement | null;
    }
    if (!target) {
      if (performance.now() < deadline) frame = requestAnimationFrame(attempt);
      return;
    }
    target.scrollIntoView({ block: 'center' });
    target.classList.remove('search-hit');
    void target.offsetWidth;
    target.classList.add('search-hit');
    clear = setTimeout(() => target?.classList.remove('search-hit'), 2400);
  };
  attempt();
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(clear);
    target?.classList.remove('search-hit');
  };
}
