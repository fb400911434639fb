// The shell's side of the page bridge, faked inside the page: the native recorder, saved
// captures, paste delivery and the session relay's commands. Added before the page's own scripts,
// as the program adds its bridge. Options come from window.__testConfig.
(() => {
  const config = window.__testConfig ?? {};
  const listeners = new Map();
  const calls = [];
  const violations = [];
  const recordings = new Map((config.recordings ?? []).map((r) => [r.id, r]));
  let active = null;
  let startedAt = 0;
  let sequence = 0;
  let attemptsFailures = config.attemptsFailures ?? 0;
  // The account's state the test may change: the history status and the portable status.
  const account = {
    transcript: config.transcript ?? null,
    portable: config.portable ?? { sync_available: true, last_import: null, kept: [], theme: null, sync: null },
  };
  // A command the test made refuse answers with its failure value instead.
  const refuseOr = (command, answer) => {
    const refusals = config.refusals ?? {};
    if (command in refusals) throw refusals[command];
    return answer;
  };

  // Updates: the status is what the test sets; each action's answer waits for the test to settle it.
  let updateStatus = {
    installed: '0.36.0',
    available: null,
    notes: null,
    stage: 'unchecked',
    downloaded: 0,
    total: null,
    checked_at: null,
    error: null,
    ...config.updateStatus,
  };
  const heldUpdates = new Map();
  const holdUpdate = (command) => new Promise((resolve, reject) => heldUpdates.set(command, { resolve, reject }));
  // The shell serves its pages at an origin of its own, which a page in this browser cannot have;
  // `hosted` makes the page's test of its origin against the shell's list succeed for this one.
  if (config.hosted) {
    const includes = Array.prototype.includes;
    Array.prototype.includes = function (value, ...rest) {
      if (value === location.origin && includes.call(this, 'quorin://localhost')) return true;
      return includes.call(this, value, ...rest);
    };
  }

  const emit = (event, payload) => {
    for (const listener of listeners.get(event) ?? []) listener(structuredClone(payload));
  };
  const status = () => ({
    active: active !== null,
    id: active,
    elapsed: active ? Date.now() - startedAt : 700,
    saved_bytes: active ? 6400 : 0,
    error: null,
    rms: 0.1,
    peak: 0.3,
    level_sequence: sequence,
    drain_confirmed: active === null,
    listening: true,
  });
  const capture = (id, bytes, state) => ({
    id,
    created_at_ms: Date.now(),
    input_language: 'en',
    duration_ms: 200,
    byte_length: bytes,
    mime_type: 'audio/wav',
    capture_state: state,
    chunk_count: 1,
    sample_rate: 16000,
    channels: 1,
  });
  const handlers = {
    capture_start({ id }) {
      active = id;
      startedAt = Date.now();
      recordings.set(id, capture(id, 0, 'capturing'));
      return status();
    },
    capture_status() {
      sequence += 1;
      return status();
    },
    capture_stop() {
      const id = active;
      active = null;
      if (id) recordings.set(id, capture(id, 6444, 'complete'));
      return { ...status(), id };
    },
    capture_get: ({ id }) => recordings.get(id) ?? null,
    capture_list: () => [...recordings.values()].reverse(),
    capture_delete({ id }) {
      recordings.delete(id);
      return null;
    },
    capture_import: () => null,
    capture_preview_start({ id }) {
      setTimeout(() => emit('quorin-preview', { id, text: 'Hello from the preview' }), 50);
      return null;
    },
    saved_attempts() {
      if (attemptsFailures > 0) {
        attemptsFailures -= 1;
        throw 'Saved attempts unavailable.';
      }
      return config.attempts ?? [];
    },
    preferences_get() {
      if (config.preferencesUnreadable) throw {};
      return config.preferences ?? { recording: 'Ctrl+Shift+F9', toggle: true, reduced_motion: false };
    },
    preferences_save: () => null,
    // An X11 desktop unless the test gives another (addShell in server.mjs).
    shortcut_desktop_get: () => config.desktop ?? window.__shellDesktop,
    // Asking the desktop again for keyboard access: it grants it.
    paste_consent_ask: () => {
      config.desktop = { ...config.desktop, paste_consent: 'granted' };
      return config.desktop;
    },
    // The start-up notice is closed for the rest of the run.
    shortcut_notice_dismiss: () => {
      config.desktop = { ...(config.desktop ?? window.__shellDesktop), notice: '' };
      return config.desktop;
    },
    // Closed for good: the shell remembers it for later starts.
    shortcut_notice_close_for_good: () => {
      config.desktop = { ...(config.desktop ?? window.__shellDesktop), notice: '' };
      window.__noticeClosedForGood = true;
      return config.desktop;
    },
    preferences_theme: () => null,
    overlay_action: () => null,
    // The file dialog picks a weights file that matches the catalog, unless the test says the file
    // is refused; the copy's refusal (a cancel) is the command's.
    import_model: async ({ model }) => {
      refuseOr('import_model', null);
      const answer = await fetch(`/api/v1/test/import/${model}`, { method: 'POST' });
      if (!answer.ok) throw (await answer.json()).error.message;
      return null;
    },
    // The shell stores the modes through the service, which raises the revision.
    modes_save({ settings }) {
      const stored = { ...settings, revision: (settings.revision ?? 0) + 1 };
      return fetch('/api/v1/test/modes', { method: 'PUT', body: JSON.stringify(stored) }).then(() => stored);
    },
    // The guide opens only when the test gives a record that says it was never finished.
    onboarding_get() {
      if (!config.onboarding) throw 'The guide record could not be read.';
      return config.onboarding;
    },
    onboarding_save({ completed }) {
      if (config.onboardingUnsaved) throw {};
      return { completed_version: completed ? 1 : 0, current_version: 1 };
    },
    // The key dialog stores a key unless the test says the user dismisses it.
    credential_prompt: ({ provider }) =>
      window.__keyDialogAnswer === 'canceled' ? 'canceled' : fetch(`/api/v1/test/credential/${provider}`, { method: 'POST' }).then(() => 'saved'),
    credential_remove: ({ provider }) => fetch(`/api/v1/test/credential/${provider}`, { method: 'DELETE' }).then(() => null),
    session_event: () => null,
    session_refused: () => null,
    session_waiting: () => null,
    quit_ready: () => null,
    // No mode is bound: the page falls back to the service's processed transcript.
    prepare_delivery() {
      throw 'Mode processing did not finish. The original transcript is saved.';
    },
    deliver_transcript: () => ({ copied: true, pasted: true, message: 'Inserted into Text Editor.', app: 'Text Editor' }),
    // Storage: the usage after a clearing survives the page's reload, as the real stores do.
    storage_status: () =>
      (sessionStorage.getItem('quorin-test-cleared') ? config.storageAfter : config.storage) ?? {
        audio_bytes: 0,
        data_bytes: 0,
        data_limit_bytes: 5368709120,
        models_bytes: 0,
        state_bytes: 0,
      },
    storage_preview({ beforeMs, history }) {
      const ids = [...recordings.values()].filter((r) => beforeMs === null || beforeMs === undefined || r.created_at_ms < beforeMs).map((r) => r.id);
      sessionStorage.setItem('quorin-test-preview', JSON.stringify({ history, ids }));
      return { id: '00000000-0000-4000-8000-0000000000f1', recordings: ids.length, jobs: ids.length, history, before_ms: beforeMs ?? null };
    },
    storage_clear() {
      const { history, ids } = JSON.parse(sessionStorage.getItem('quorin-test-preview'));
      sessionStorage.setItem('quorin-test-cleared', '1');
      return { history, recording_ids: ids };
    },
    history_resume: () => null,
    data_location: () => ({ root: '/home/dana/.local/share/VarnexQuorin' }),
    account_snapshot: () => config.account ?? { state: 'guest', availability: 'ready', generation: 1, reauthenticating: false },
    account_local_copy: () => config.localCopy ?? { items: 0, unsynced: 0 },
    account_tasks: () => config.tasks ?? { configured: true, unfinished: [] },
    account_sensitive: () => refuseOr('account_sensitive', null),
    account_sign_out: () => null,
    account_switch: () => null,
    // Transcript history, backup and sync: what the test configured, or the signed-out answers.
    transcript_status: () => account.transcript ?? null,
    transcript_preview: ({ mode }) =>
      refuseOr('transcript_preview', {
        id: '00000000-0000-4000-8000-0000000000a1',
        local_records: mode === 'include_existing' ? 3 : 0,
        trust: config.trust ?? 'firebase-service-readable-v1',
      }),
    transcript_confirm() {
      account.transcript = { ...account.transcript, joined: true };
      setTimeout(() => emit('quorin-sync', { kind: 'status' }));
      return null;
    },
    transcript_turn_off: () => null,
    transcript_page: ({ after, restore }) =>
      refuseOr('transcript_page', (config.transcriptPages?.[restore ? 'cloud' : 'local'] ?? {})[after ?? 'first'] ?? { records: [], next: null }),
    transcript_edit: () => '00000000-0000-4000-8000-0000000000a2',
    transcript_delete: () => null,
    portable_status: () => refuseOr('portable_status', account.portable),
    portable_export: () => config.exportWritten ?? true,
    portable_import_preview: () => refuseOr('portable_import_preview', config.importPreview ?? null),
    portable_import_apply: () => config.importReceipt,
    portable_import_discard: () => null,
    portable_rollback: () => config.rollbackReceipt,
    portable_theme: () => null,
    portable_dismiss_journal_notice: () => {
      account.portable = { ...account.portable, journal_set_aside: false };
      return account.portable;
    },
    sync_preview: () => refuseOr('sync_preview', config.syncPreview),
    sync_confirm: () => config.syncReceipt,
    sync_control: () => null,
    sync_resolve: () => null,
    sync_turn_off: () => refuseOr('sync_turn_off', null),
    updates_status: () => updateStatus,
    updates_check: () => holdUpdate('updates_check'),
    updates_download: () => holdUpdate('updates_download'),
    updates_install: () => holdUpdate('updates_install'),
    // A running download ends as cancelled; otherwise what was staged is dropped.
    updates_cancel() {
      const download = heldUpdates.get('updates_download');
      heldUpdates.delete('updates_download');
      if (download) download.resolve((updateStatus = { ...updateStatus, stage: 'available', error: 'Update download canceled.' }));
      else updateStatus = { ...updateStatus, stage: 'unchecked', available: null, notes: null, downloaded: 0, total: null, error: null };
      return null;
    },
  };

  document.addEventListener('securitypolicyviolation', (event) => violations.push(`${event.effectiveDirective} ${event.blockedURI}`));
  window.__test = {
    calls,
    violations,
    emit,
    named: (name) => calls.filter((c) => c.command === name).map((c) => c.args),
    failOpening: (times) => (attemptsFailures = times),
    setUpdate: (patch) => void (updateStatus = { ...updateStatus, ...patch }),
    setAccount: (patch) => void Object.assign(account, patch),
    holdingUpdate: (command) => heldUpdates.has(command),
    // Ends a held update action: its answer is the status with `patch`, or the `refusal` text.
    settleUpdate(command, { patch = {}, refusal = null } = {}) {
      const held = heldUpdates.get(command);
      heldUpdates.delete(command);
      if (refusal) held.reject(refusal);
      else held.resolve((updateStatus = { ...updateStatus, ...patch }));
    },
  };
  Object.defineProperty(window, '__QUORIN__', {
    value: Object.freeze({
      invoke(command, args = {}) {
        calls.push({ command, args: structuredClone(args), at: performance.now() });
        const handler = handlers[command];
        if (!handler) return Promise.reject(`${command} is not available.`);
        // Answered on a later turn, as the real bridge does, without timers a test may be faking.
        return Promise.resolve().then(() => handler(args));
      },
      listen(event, listener) {
        if (!listeners.has(event)) listeners.set(event, new Set());
        listeners.get(event).add(listener);
        return () => listeners.get(event).delete(listener);
      },
    }),
  });
})();
