// The floating panel: mirrors the main page's dictation session (relayed by the shell), offers
// the controls that fit its state, answers the shell's liveness challenge after two frames and
// reports when the opening and listening states were painted. Presentation only: every control
// is a request to the shell. Shell texts are set as text only.
import { appMark, glyph } from './icons.js';
import { afterTwoFrames, call, listen } from './shell.js';

/** @typedef {import('../session/messages').SessionSnapshot} SessionSnapshot */
/** @typedef {import('../session/messages').SessionLevel} SessionLevel */
/** @typedef {import('./types').PanelMessage} PanelMessage */
/** @typedef {import('./types').PanelPreferences} PanelPreferences */
/** @typedef {import('./types').Colours} Colours */
/** @typedef {Omit<import('./types').PlainArgs<'overlay_action'>, 'action'>} ActionArgs */

const preview = new URLSearchParams(location.search).has('preview');
const body = document.body;
const root = document.documentElement;
const $ = (/** @type {string} */ id) => /** @type {HTMLElement} */ (document.getElementById(id));
const titleEl = $('title');
const detailEl = $('detail');
const wordEl = $('word');
const elapsedEl = $('elapsed');
const barsEl = $('bars');
const dotsEl = $('dots');
const activity = $('activity');
const controls = Object.fromEntries(
  [.../** @type {NodeListOf<HTMLButtonElement>} */ (document.querySelectorAll('.controls button'))].map((b) => [b.dataset.action, b]),
);

/** @type {Record<string, [string, string]>} */
const stateTexts = {
  idle: ['Velloran Dictate', ''],
  requesting: ['Opening microphone', 'Starting recording…'],
  capturing: ['Listening', 'Recording'],
  saving: ['Saving', 'Finishing your recording…'],
  saved: ['Audio saved', 'Ready to transcribe in Velloran Dictate'],
  queued: ['Getting ready', 'Your recording is saved'],
  transcribing: ['Transcribing', 'Finishing your text…'],
  success: ['Text ready', 'Transcript saved in Velloran Dictate'],
  canceled: ['Discarded', 'Recording discarded'],
  error: ['Needs attention', ''],
};
/** @type {Record<string, [string, string]>} */
const progressTexts = {
  waiting_for_capacity: ['Waiting to transcribe', 'Your recording is saved · retry resumes automatically'],
  retrying_1: ['Retrying 1 of 2', 'Retrying your saved recording automatically'],
  retrying_2: ['Retrying 2 of 2', 'Retrying your saved recording automatically'],
  processing_text: ['Processing text', 'Raw transcript is available in Quorin'],
};
const tokens = ['bg', 'border', 'text', 'text_muted', 'accent', 'accent_text', 'surface', 'danger'];
const barCount = 11;

/** @type {PanelPreferences} */
let preferences = { completion_hold_ms: 1200, auto_dismiss: true, reduced_motion: false, visibility: 'recording', scale: 1 };
/** @type {SessionSnapshot | null} */
let current = null;
let sequence = -1;
let lastLevel = 0;
let capturingSince = 0;
/** @type {number[]} */
let history = [];
/** @type {Colours} */
let theme = {};
/** @type {number | null} */
let noticeTimer = null;
/** @type {string | null} */
let noticeSession = null;
let noticeDetail = '';
/** @type {string[]} */
let shownReported = [];
let processingSince = 0;
/** @type {number | null} */
let processingTimer = null;
/** @type {number | null} */
let dismissTimer = null;
/** @type {number | null} */
let meterTimer = null;
// Each takes the payload of its event, which it checks itself.
/** @type {Record<string, (payload: any, resync?: boolean) => void>} */
const handlers = {};
/** @type {HTMLElement[]} */
const bars = [];
/** @type {HTMLElement} */
let noticeEl;
/** @type {HTMLElement} */
let waitingEl;

const scale = () => (typeof preferences.scale === 'number' && preferences.scale > 0 ? preferences.scale : 1);
const stateOf = () => (current && typeof current.state === 'string' ? current.state : 'idle');
// States that count as one for the arrival animation. From the stop until the text is in, the
// panel passes through saving, saved, queued and transcribing within a fraction of a second, and
// each frame drawn then is time the text waits for on a busy machine: only the stop's dots arrive.
/** @param {string | undefined} state */
const shownPart = (state) => (state === 'saved' || state === 'queued' || state === 'transcribing' ? 'saving' : state);
/** @returns {ActionArgs} */
const address = () => (current ? { epoch: current.epoch, revision: current.revision } : {});

/**
 * @param {string} action
 * @param {ActionArgs} [extra]
 */
function request(action, extra = {}) {
  if (preview) return Promise.resolve(null);
  return call('overlay_action', { action, ...extra });
}

/** @param {string} action */
function control(action) {
  request(action, address()).catch(() => {
    setDetail('Open Velloran Dictate from the tray to continue');
  });
}

/** @param {string} text */
function setDetail(text) {
  detailEl.textContent = text;
  detailEl.title = text;
}

// Bars: the newest amplitude in the middle, older ones moving outward and fading.
function clearBars() {
  history = [];
  for (const bar of bars) bar.style.height = `${4 * scale()}px`;
}
function paintBars() {
  bars.forEach((bar, i) => {
    const step = Math.abs(i - 5);
    const amplitude = history[step] ?? 0;
    bar.style.height = `${(4 + amplitude * (1 - step * 0.09) * 20) * scale()}px`;
  });
}

function renderControls() {
  const state = stateOf();
  const always = preferences.visibility === 'always';
  const saved = current?.audio_saved === true;
  /** @type {Record<string, boolean>} */
  const show = {
    start: always && ['idle', 'success', 'canceled'].includes(state),
    stop: ['requesting', 'capturing'].includes(state),
    cancel: ['requesting', 'capturing', 'saving', 'queued', 'transcribing'].includes(state),
    retry: saved && ['saved', 'error', 'canceled'].includes(state),
    open: ['error', 'success'].includes(state),
    dismiss: !always && ['saved', 'error', 'success', 'canceled'].includes(state),
  };
  for (const [action, button] of Object.entries(controls)) button.hidden = !show[action];
}

function scheduleDismiss() {
  clearTimeout(dismissTimer);
  dismissTimer = null;
  if (preferences.auto_dismiss && stateOf() === 'saved') {
    const hold = Number(preferences.completion_hold_ms) || 1200;
    dismissTimer = setTimeout(() => control('dismiss'), hold);
  }
}

function paintDots() {
  const reduced = preferences.reduced_motion === true;
  const position = ((Date.now() - processingSince) % 1680) / 420;
  [.../** @type {HTMLCollectionOf<HTMLElement>} */ (dotsEl.children)].forEach((dot, i) => {
    let fill = Math.min(1, Math.max(0, position - i));
    if (reduced) fill = Math.floor(fill);
    const level = Math.round(fill * 100);
    // Only the image: the style sheet's faint base colour stays under the unfilled part.
    dot.style.backgroundImage = `linear-gradient(to top, var(--dot, var(--text, #f5f5f6)) ${level}%, transparent ${level}%)`;
  });
}
/** @param {boolean} on */
function processing(on) {
  if (!on) {
    clearInterval(processingTimer);
    processingTimer = null;
    processingSince = 0;
    for (const dot of /** @type {HTMLCollectionOf<HTMLElement>} */ (dotsEl.children)) dot.style.backgroundImage = '';
    return;
  }
  if (processingTimer) return;
  processingSince = Date.now();
  restartProcessing();
}
function restartProcessing() {
  clearInterval(processingTimer);
  paintDots();
  processingTimer = setInterval(paintDots, preferences.reduced_motion === true ? 500 : 60);
}

function clearNotice() {
  clearTimeout(noticeTimer);
  noticeTimer = null;
  delete body.dataset.notice;
  delete body.dataset.noticeTone;
  noticeEl.replaceChildren();
  noticeSession = null;
  noticeDetail = '';
}

/**
 * @param {SessionSnapshot} snapshot
 * @param {string} via
 * @param {number} receivedMs
 */
function reportShown(snapshot, via, receivedMs) {
  if (preview || !['requesting', 'capturing'].includes(snapshot.state) || typeof snapshot.session_id !== 'string') return;
  const key = `${snapshot.session_id}/${snapshot.state}`;
  if (shownReported.includes(key)) return;
  shownReported.push(key);
  if (shownReported.length > 8) shownReported.shift();
  afterTwoFrames().then(() => {
    const shown = { session_id: snapshot.session_id, state: snapshot.state, received_ms: receivedMs, painted_ms: Date.now(), via };
    request('shown', { shown }).catch(() => {});
  });
}

/**
 * @param {SessionSnapshot} m
 * @param {boolean} resync
 */
function onSnapshot(m, resync) {
  if (current && current.epoch === m.epoch && current.revision >= m.revision) return;
  const continues = current && current.state === 'capturing' && m.state === 'capturing' && current.session_id === m.session_id && current.epoch === m.epoch;
  current = m;
  sequence = -1;
  const state = stateOf();
  if (body.dataset.notice === 'hint' || state === 'requesting' || state === 'capturing' || (noticeSession !== null && noticeSession !== m.session_id))
    clearNotice();
  if (!continues) {
    lastLevel = 0;
    capturingSince = Date.now();
    clearBars();
  }
  const changed = shownPart(body.dataset.state) !== shownPart(state);
  body.dataset.state = state;
  if (typeof m.progress === 'string') body.dataset.progress = m.progress;
  else delete body.dataset.progress;
  if (state !== 'capturing') delete body.dataset.meter;
  metering(state === 'capturing');
  wordEl.replaceChildren();
  if (state === 'error') wordEl.append(Object.assign(document.createElement('span'), { className: 'danger-dot' }), 'Failed');
  else if (state === 'saved') wordEl.textContent = 'Saved';
  // An element shown while the class stays would arrive again: within a part, nothing does.
  activity.classList.remove('arrive');
  if (changed && preferences.reduced_motion !== true) {
    void activity.offsetWidth;
    activity.classList.add('arrive');
  }
  processing(['saving', 'queued', 'transcribing'].includes(state));
  const canceledSaved = state === 'canceled' && m.audio_saved === true;
  const progress = progressTexts[/** @type {string} */ (m.progress)];
  const texts = stateTexts[state];
  titleEl.textContent = canceledSaved ? 'Canceled' : progress ? progress[0] : texts ? texts[0] : 'Velloran Dictate';
  let detail;
  if (state === 'error')
    detail = `${typeof m.error_code === 'string' && m.error_code ? m.error_code : 'Recording problem'} · ${m.audio_saved === true ? 'Audio saved' : 'Open Velloran Dictate for details'}`;
  else if (canceledSaved) detail = 'Saved audio is kept';
  else detail = progress ? progress[1] : texts ? texts[1] : '';
  setDetail(body.dataset.notice ? noticeDetail : detail);
  renderControls();
  scheduleDismiss();
  reportShown(m, resync ? 'sync' : 'event', Date.now());
}

/** @param {SessionLevel} m */
function onLevel(m) {
  if (!current || current.state !== 'capturing') return;
  if (m.epoch !== current.epoch || m.session_id !== current.session_id || m.revision !== current.revision) return;
  if (!(m.sequence > sequence)) return;
  sequence = m.sequence;
  lastLevel = Date.now();
  delete body.dataset.meter;
  const rms = Number.isFinite(m.rms) ? Math.min(1, Math.max(0, m.rms)) : 0;
  history.unshift(Math.min(1, Math.sqrt(rms) * 5));
  history = history.slice(0, Math.ceil(barCount / 2));
  paintBars();
  if (!body.dataset.notice) setDetail('Recording');
}

// The meter's watch and the elapsed time tick only while recording: a panel at rest wakes nothing.
/** @param {boolean} on */
function metering(on) {
  if (on && meterTimer === null) meterTimer = setInterval(meterTick, 300);
  else if (!on && meterTimer !== null) {
    clearInterval(meterTimer);
    meterTimer = null;
  }
}

function meterTick() {
  if (!current || current.state !== 'capturing') return;
  const now = Date.now();
  if (now - (lastLevel || capturingSince) > 1500) {
    clearBars();
    if (!body.dataset.notice) setDetail('Recording · meter unavailable');
    body.dataset.meter = 'off';
  }
  const s = Math.max(0, Math.floor((now - capturingSince) / 1000));
  elapsedEl.textContent = `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

const sixDigits = /^#[0-9a-fA-F]{6}$/;
/** @param {string} hex */
function luminance(hex) {
  const channel = (/** @type {number} */ i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}
function paint() {
  /** @type {Colours} */
  const colours = {};
  for (const t of tokens) colours[t] = theme[t];
  let kind = theme.kind;
  const custom = preferences.panel_colors;
  if (custom && sixDigits.test(custom.background ?? '') && sixDigits.test(custom.wave ?? '')) {
    const wave = custom.wave;
    Object.assign(colours, { bg: custom.background, text: wave, accent: wave, border: `${wave}33`, surface: `${wave}29`, text_muted: `${wave}b3` });
    kind = luminance(/** @type {string} */ (custom.background)) > 0.179 ? 'light' : 'dark';
  }
  for (const t of tokens) {
    const name = `--${t.replace('_', '-')}`;
    if (typeof colours[t] === 'string') root.style.setProperty(name, colours[t]);
    else root.style.removeProperty(name);
  }
  if (!preview && kind) root.style.colorScheme = kind === 'dark' ? 'dark' : 'light';
}

/** @param {PanelPreferences | null | undefined} p */
function onPreferences(p) {
  if (!p || typeof p !== 'object') return;
  preferences = p;
  body.dataset.reducedMotion = p.reduced_motion === true ? 'true' : 'false';
  body.dataset.visibility = typeof p.visibility === 'string' ? p.visibility : 'recording';
  root.style.setProperty('--scale', String(scale()));
  if (stateOf() === 'capturing') paintBars();
  paint();
  scheduleDismiss();
  if (processingTimer) restartProcessing();
  renderControls();
}

/** @param {Colours | null | undefined} t */
function onTheme(t) {
  theme = t && typeof t === 'object' ? t : {};
  paint();
}

/** @param {import('./types').ModelState | null | undefined} m */
function onModel(m) {
  if (!current || current.state !== 'queued' || !m || typeof m !== 'object') return;
  const weights = m.weights ?? {};
  const worker = m.worker ?? {};
  if (weights.state === 'downloading') {
    titleEl.textContent = 'Preparing model';
    setDetail(`${Math.floor((Number(weights.downloaded_bytes) || 0) / 1000000)} MB downloaded · audio saved`);
  } else if (weights.state === 'verifying' || worker.state === 'starting') {
    titleEl.textContent = 'Preparing model';
    setDetail('Loading model · audio saved');
  } else {
    titleEl.textContent = stateTexts.queued[0];
    setDetail(stateTexts.queued[1]);
  }
}

/** @param {import('./types').PanelNotice | null | undefined} n */
function onNotice(n) {
  if (!n || typeof n !== 'object') return;
  if (n.session_id != null && current && n.session_id !== current.session_id) return;
  clearTimeout(noticeTimer);
  noticeSession = n.session_id ?? null;
  noticeDetail = String(n.detail ?? '');
  noticeEl.replaceChildren();
  if (n.tone === 'done') {
    body.dataset.noticeTone = 'done';
    noticeEl.append(/** @type {SVGSVGElement} */ (glyph('check', 11 * scale())));
  } else delete body.dataset.noticeTone;
  noticeEl.append(String(n.text ?? ''));
  setDetail(noticeDetail);
  const ms = Number(n.ms) || 0;
  body.dataset.notice = ms ? 'timed' : 'hint';
  if (ms) noticeTimer = setTimeout(clearNotice, ms);
}

/** @param {{ count?: unknown } | null | undefined} w */
function onWaiting(w) {
  const raw = w && typeof w.count === 'number' ? w.count : 0;
  const count = Math.max(0, Math.floor(raw));
  waitingEl.replaceChildren();
  if (!count) return void delete body.dataset.waiting;
  body.dataset.waiting = String(count);
  const number = Object.assign(document.createElement('span'), { textContent: String(count) });
  number.setAttribute('aria-hidden', 'true');
  const sentence = Object.assign(document.createElement('span'), {
    className: 'sr-only',
    textContent: count === 1 ? '1 earlier dictation still to be inserted' : `${count} earlier dictations still to be inserted`,
  });
  waitingEl.append(number, sentence);
}

/** @param {PanelMessage | null | undefined} m */
function onSession(m, resync = false) {
  if (!m || typeof m !== 'object') return;
  if (m.kind === 'snapshot') onSnapshot(m, resync);
  else if (m.kind === 'level') onLevel(m);
}

/** @param {import('./types').PanelSync | null | undefined} p */
function onSync(p) {
  if (!p || typeof p !== 'object') return;
  if (p.preferences != null && JSON.stringify(p.preferences) !== JSON.stringify(preferences)) handlers['quorin-preferences'](p.preferences, true);
  if (p.theme != null && JSON.stringify(p.theme) !== JSON.stringify(theme)) handlers['quorin-theme'](p.theme, true);
  if (p.snapshot != null) handlers['quorin-session'](p.snapshot, true);
  handlers['quorin-waiting']({ count: p.waiting }, true);
  const nonce = p.nonce;
  afterTwoFrames().then(() => request('alive', { nonce }).catch(() => {}));
}

// In Settings the page runs framed, fed by the hosting page's messages instead of the shell.
/**
 * @template T
 * @param {string} name
 * @param {(payload: T) => void} handler
 */
function previewListen(name, handler) {
  window.addEventListener('message', (event) => {
    if (event.source !== window.parent || event.origin !== location.origin) return;
    const data = event.data;
    if (!data || data.source !== 'quorin-panel-preview' || data.name !== name) return;
    handler(data.payload);
  });
  return Promise.resolve(() => {});
}

function start() {
  body.dataset.state = 'idle';
  for (let i = 0; i < barCount; i++) bars.push(barsEl.appendChild(document.createElement('i')));
  clearBars();
  noticeEl = activity.appendChild(Object.assign(document.createElement('span'), { className: 'notice' }));
  waitingEl = /** @type {HTMLElement} */ (document.querySelector('.pill')).appendChild(Object.assign(document.createElement('span'), { className: 'waiting' }));
  waitingEl.setAttribute('role', 'status');
  $('opening').append(/** @type {SVGSVGElement} */ (glyph('mic', 13)));
  controls.stop.append(Object.assign(document.createElement('span'), { className: 'stop-square' }));
  controls.retry.append(/** @type {SVGSVGElement} */ (glyph('retry', 13, 2.2)));
  controls.open.append(appMark(13));
  controls.cancel.append(/** @type {SVGSVGElement} */ (glyph('trash', 13, 2.2)));
  controls.dismiss.append(/** @type {SVGSVGElement} */ (glyph('close', 13, 2.2)));
  if (preview) {
    root.style.colorScheme = 'normal';
    for (const button of Object.values(controls)) button.tabIndex = -1;
  }
  /** @type {typeof handlers} */
  const table = {
    'quorin-session': onSession,
    'quorin-preferences': onPreferences,
    'quorin-theme': onTheme,
    'quorin-model': onModel,
    'quorin-notice': onNotice,
    'quorin-waiting': onWaiting,
    'quorin-panel-sync': onSync,
  };
  const subscribe = preview ? previewListen : listen;
  const registered = Object.entries(table).map(([name, handler]) => {
    handlers[name] = handler;
    return subscribe(name, handler).catch(() => {});
  });
  document.addEventListener('contextmenu', (event) => event.preventDefault());
  for (const [action, button] of Object.entries(controls)) button.addEventListener('click', () => control(action));
  activity.addEventListener('pointerdown', (event) => {
    if (event.button === 0 && event.isPrimary) request('drag', address()).catch(() => {});
  });
  Promise.all(registered).then(() => request('ready', address()).catch(() => {}));
}

start();
