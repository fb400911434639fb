// The tray menu: draws the rows the shell sends, reports the size they need, and sends back the
// id of the row the user activates. Submenus drill down in place. Shell texts are set as text only.
import { appMark, glyph } from './icons.js';
import { call, listen } from './shell.js';
import { textDirection } from '../page/labels';

/** @typedef {import('./types').TrayRow} TrayRow */
/** @typedef {import('./types').TrayMenu} TrayMenu */
/** @typedef {import('./types').RowButton} RowButton */

const margin = 14;
const panel = /** @type {HTMLElement} */ (document.getElementById('panel'));
const back = /** @type {HTMLElement} */ (document.getElementById('back'));
const list = /** @type {HTMLElement} */ (document.getElementById('rows'));

/** @type {{ title: string, rows: TrayRow[] }[]} */
let stack = [];
let bounds = { width: Infinity, height: Infinity };
let focused = -1;
/** @type {ReturnType<typeof setInterval> | null} */
let ticking = null;
// The page has had the focus since it was handed the menu it shows. A blur before that belongs
// to a menu already closed, and reaches the page only after the user opened the menu again.
let focusedSinceShown = false;

const colourTokens = ['bg', 'border', 'text', 'text_muted', 'accent', 'accent_text', 'surface', 'danger'];

function dismiss() {
  call('tray_menu_dismiss').catch(() => {});
}

/** @param {TrayRow} row */
function activate(row) {
  if (row.enabled === false) return;
  if (row.kind === 'submenu') {
    stack.push({ title: String(row.label ?? ''), rows: Array.isArray(row.rows) ? row.rows : [] });
    return draw();
  }
  if (typeof row.id !== 'string' || row.id === '') return;
  call('tray_menu_command', { id: row.id }).catch(dismiss);
}

function goBack() {
  if (stack.length < 2) return dismiss();
  stack.pop();
  draw();
}

/** @param {number} n */
function pad(n) {
  return String(n).padStart(2, '0');
}

/**
 * @param {number} sinceMs
 * @param {number} nowMs
 */
export function elapsedText(sinceMs, nowMs) {
  const s = Math.max(0, Math.floor((nowMs - sinceMs) / 1000));
  const ms = `${Math.floor(s / 60) % 60}:${pad(s % 60)}`;
  if (s < 3600) return ms;
  return `${Math.floor(s / 3600)}:${ms.padStart(5, '0')}`;
}

/** @param {number} atMs */
export function headingTime(atMs, now = new Date()) {
  const when = new Date(atMs);
  if (Number.isNaN(when.getTime())) return '';
  const midnight = (/** @type {Date} */ d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((midnight(now) - midnight(when)) / 86400000);
  const time = when.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  if (days === 0) return time;
  if (days === 1) return `Yesterday, ${time}`;
  return when.toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' });
}

/**
 * @param {string} tag
 * @param {string | undefined} className
 * @param {string} value
 */
function text(tag, className, value) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  el.textContent = value;
  return el;
}

/**
 * @param {string} value
 * @param {string} [className]
 */
function isolated(value, className) {
  const el = text('bdi', className, value);
  return el;
}

/** @param {string} chord */
function keycaps(chord) {
  const group = document.createElement('span');
  group.className = 'keys';
  // A chord reads left to right in either menu direction.
  group.dir = 'ltr';
  group.setAttribute('aria-label', chord);
  for (const part of chord
    .split('+')
    .map((p) => p.trim())
    .filter(Boolean)) {
    const cap = text('kbd', 'keycap', part);
    cap.setAttribute('aria-hidden', 'true');
    group.append(cap);
  }
  return group;
}

/** @param {string} tone */
function statusBadge(tone) {
  const badge = document.createElement('span');
  badge.className = 'badge';
  /** @type {Record<string, string>} */
  const names = { recording: 'mic', working: 'loader', failed: 'alert', starting: 'hourglass' };
  badge.append(names[tone] ? /** @type {SVGSVGElement} */ (glyph(names[tone], 18)) : appMark(20));
  return badge;
}

/** @param {TrayRow} row */
function statusRow(row) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'status';
  button.dataset.tone = typeof row.tone === 'string' ? row.tone : 'ready';
  button.setAttribute('role', 'menuitem');
  button.title = 'Open Velloran Dictate';
  const title = text('span', 'status-title', String(row.label ?? ''));
  const body = document.createElement('span');
  body.className = 'status-body';
  body.append(title, isolated(String(row.detail ?? ''), 'status-detail'));
  button.append(statusBadge(button.dataset.tone), body);
  const since = row.since_ms;
  if (button.dataset.tone === 'recording' && Number.isFinite(since) && /** @type {number} */ (since) > 0) {
    const tick = () => (title.textContent = `${row.label ?? ''} · ${elapsedText(/** @type {number} */ (since), Date.now())}`);
    tick();
    ticking = setInterval(tick, 1000);
  }
  return button;
}

/** @param {TrayRow} row */
function buttonRow(row) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'row';
  button.dataset.kind = String(row.kind ?? 'action');
  if (typeof row.id === 'string') button.dataset.id = row.id;
  if (row.id === 'quit' || row.id === 'cancel') button.classList.add('danger');
  if (row.id === 'dictate') button.classList.add('primary');
  if (row.enabled === false) {
    button.disabled = true;
    button.setAttribute('aria-disabled', 'true');
  }
  const checkable = row.kind === 'check' || row.kind === 'switch';
  button.setAttribute('role', checkable ? 'menuitemcheckbox' : 'menuitem');
  if (checkable) button.setAttribute('aria-checked', row.checked ? 'true' : 'false');
  if (row.kind === 'submenu') button.setAttribute('aria-haspopup', 'menu');

  const icon = document.createElement('span');
  icon.className = 'glyph';
  const picture = row.kind === 'check' ? (row.checked ? glyph('check') : null) : glyph(String(row.icon ?? ''));
  if (picture) icon.append(picture);
  if (row.kind === 'check' && row.checked) button.classList.add('checked');
  const label = text('span', 'label', String(row.label ?? ''));
  const trail = document.createElement('span');
  trail.className = 'trail';
  const detail = String(row.detail ?? '');
  if (row.kind === 'switch') {
    const track = document.createElement('span');
    track.className = row.checked ? 'switch on' : 'switch';
    track.append(document.createElement('span'));
    trail.append(track);
  } else if (row.keys === true && detail !== '') {
    trail.append(keycaps(detail));
  } else if (detail !== '') {
    trail.append(isolated(detail, 'detail'));
  }
  if (row.kind === 'submenu') {
    const chevron = /** @type {SVGSVGElement} */ (glyph('chevron', 14));
    chevron.classList.add('chevron');
    trail.append(chevron);
  }
  button.append(icon, label, trail);
  return button;
}

/** @param {TrayRow} row */
function element(row) {
  switch (row.kind) {
    case 'divider': {
      const line = document.createElement('div');
      line.className = 'separator';
      line.setAttribute('role', 'separator');
      return line;
    }
    case 'heading': {
      const at = row.at_ms;
      const when = Number.isFinite(at) && /** @type {number} */ (at) > 0 ? headingTime(/** @type {number} */ (at)) : '';
      return text('p', 'heading', when ? `${row.label ?? ''} · ${when}` : String(row.label ?? ''));
    }
    case 'note': {
      // Indented as the menu reads, aligned as its own text reads: a Hebrew transcript in an English
      // menu starts at the right edge.
      const p = document.createElement('p');
      p.className = 'note';
      const label = String(row.label ?? '');
      const body = text('span', 'note-text', label);
      body.dir = textDirection(label);
      p.append(body);
      return p;
    }
    case 'status':
      return statusRow(row);
    default:
      return buttonRow(row);
  }
}

function enabledRows() {
  return [.../** @type {NodeListOf<RowButton>} */ (list.querySelectorAll('button:not([disabled])'))];
}

/** @param {number} index */
function highlight(index) {
  const rows = enabledRows();
  rows.forEach((r, i) => r.classList.toggle('highlighted', i === index));
  focused = index;
  if (rows[index]) rows[index].scrollIntoView({ block: 'nearest' });
}

function measure() {
  const r = panel.getBoundingClientRect();
  call('tray_menu_measured', { width: Math.ceil(r.width + 2 * margin), height: Math.ceil(r.height + 2 * margin) }).catch(() => {});
}

function draw() {
  const level = stack[stack.length - 1];
  const width = Number.isFinite(bounds.width) ? bounds.width : Infinity;
  const height = Number.isFinite(bounds.height) ? bounds.height : Infinity;
  panel.style.maxWidth = `${Math.min(360, Math.max(220, width - 2 * margin))}px`;
  list.style.maxHeight = `${Math.max(120, height - 2 * margin - (level.title ? 44 : 0) - 14)}px`;
  back.replaceChildren();
  back.hidden = !level.title;
  if (level.title) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'back-button';
    const arrow = /** @type {SVGSVGElement} */ (glyph('back'));
    arrow.classList.add('mirror');
    button.append(arrow, text('span', 'label', level.title));
    button.addEventListener('click', goBack);
    button.addEventListener('pointermove', () => highlight(-1));
    back.append(button);
  }
  if (ticking) clearInterval(ticking);
  ticking = null;
  list.replaceChildren();
  focused = -1;
  for (const row of level.rows) {
    if (!row || typeof row !== 'object') continue;
    const el = element(row);
    if (el instanceof HTMLButtonElement) {
      el.addEventListener('click', () => activate(row));
      el.addEventListener('pointermove', () => {
        if (!el.disabled) highlight(enabledRows().indexOf(el));
      });
      /** @type {RowButton} */ (el).rowData = row;
    }
    list.append(el);
  }
  panel.hidden = false;
  measure();
}

/** @param {TrayMenu} payload */
function paint(payload) {
  const root = document.documentElement;
  root.dir = payload.direction === 'rtl' ? 'rtl' : 'ltr';
  const theme = payload.theme;
  if (theme && typeof theme === 'object') {
    for (const token of colourTokens) if (typeof theme[token] === 'string') root.style.setProperty(`--${token.replace('_', '-')}`, theme[token]);
    root.style.colorScheme = theme.kind === 'dark' ? 'dark' : 'light';
  }
  root.dataset.motion = payload.reduced_motion === true ? 'reduced' : 'full';
}

/** @param {TrayMenu | null | undefined} payload */
export function show(payload) {
  if (!payload || typeof payload !== 'object' || !Array.isArray(payload.rows)) return;
  paint(payload);
  const w = Number(payload.max_width),
    h = Number(payload.max_height);
  bounds = { width: w > 0 ? w : Infinity, height: h > 0 ? h : Infinity };
  stack = [{ title: '', rows: payload.rows }];
  focusedSinceShown = false;
  draw();
}

/** @param {KeyboardEvent} event */
function onKey(event) {
  const rtl = document.documentElement.dir === 'rtl';
  const forward = rtl ? 'ArrowLeft' : 'ArrowRight';
  const backward = rtl ? 'ArrowRight' : 'ArrowLeft';
  const rows = enabledRows();
  const n = rows.length;
  let handled = true;
  if (event.key === 'ArrowDown') highlight(n ? (focused < 0 ? 0 : (focused + 1) % n) : -1);
  else if (event.key === 'ArrowUp') highlight(n ? (focused < 0 ? n - 1 : (focused - 1 + n) % n) : -1);
  else if (event.key === 'Home') highlight(n ? 0 : -1);
  else if (event.key === 'End') highlight(n ? n - 1 : -1);
  else if (event.key === forward) {
    const row = rows[focused]?.rowData;
    if (row && row.kind === 'submenu') activate(row);
  } else if (event.key === backward || event.key === 'Escape') goBack();
  else if (event.key === 'Enter' || event.key === ' ') {
    const row = rows[focused]?.rowData;
    if (row) activate(row);
  } else handled = false;
  if (handled) event.preventDefault();
}

document.addEventListener('keydown', onKey);
document.addEventListener('contextmenu', (event) => event.preventDefault());
document.addEventListener('mousedown', (event) => {
  if (!panel.contains(/** @type {Node | null} */ (event.target))) dismiss();
});
window.addEventListener('focus', () => {
  focusedSinceShown = true;
});
window.addEventListener('blur', () => {
  if (focusedSinceShown) dismiss();
});

listen('quorin-tray-menu', show).catch(() => {});
call('tray_menu_ready').then(show, () => {});
