// The probe harness: runs inside the main page and calls the same commands and routes the page
// uses. Each check is true when it passed; the first step that fails (a command refused where no
// refusal is the check, a request that cannot be made) ends the checks with "exception": false.
#include "shell/periphery/probe.h"

namespace quorin::desktop {

const std::string& probe_harness_script() {
  static const std::string script = R"JS((async () => {
  const bridge = window.__QUORIN__;
  const result = {};
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const ownerReady = () => typeof window.quorinDesktopSnapshot === 'function';
  const mounted = () => {
    const root = document.getElementById('root');
    if (!root) return false;
    // The frame: a title bar over a body with content (the start-up card or a section).
    const body = root.querySelector('.shell-body');
    return Boolean(body && body.children.length > 0 && root.querySelector('header.titlebar'));
  };
  // A command whose refusal is the check itself (capture_start, storage_clear).
  const call = async (command, args) => {
    try {
      return { ok: true, value: await bridge.invoke(command, args || {}) };
    } catch (error) {
      return { ok: false, error };
    }
  };
  // Any other command: its failure fails the step's check and ends the steps.
  const must = async (key, command, args) => {
    try {
      return await bridge.invoke(command, args || {});
    } catch (error) {
      result[key] = false;
      throw error;
    }
  };
  const readJson = async (response) => {
    try { return await response.json(); } catch { return null; }
  };
  const holds = (value, text) => JSON.stringify(value === undefined ? null : value).includes(JSON.stringify(text));
  const digest = async (buffer) =>
    Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', buffer)))
      .map((b) => b.toString(16).padStart(2, '0')).join('');
  try {
    // Ten seconds by the clock: a hidden window's timers may fire far later than asked.
    const until = Date.now() + 10000;
    while (Date.now() < until && !(ownerReady() && mounted())) await sleep(100);
    result.owner_ready = ownerReady();
    result.react_mounted = mounted();
    const health = await readJson(await fetch('/api/v1/health'));
    result.service_health = Boolean(health && health.service === 'varnex-quorin-api');
    const setupReply = await fetch('/api/v1/setup');
    const setup = await readJson(setupReply);
    result.desktop_setup = Boolean(setupReply.ok && setup && setup.data && setup.data.mode === 'desktop');
    const list = await must('native_storage', 'capture_list');
    const captures = Array.isArray(list) ? list : null;
    result.native_storage = captures !== null;
    const attempts = await must('raw_history_restored', 'saved_attempts');
    result.raw_history_restored = holds(attempts, 'synthetic fixture original');
    const start = await call('capture_start', { id: crypto.randomUUID(), language: 'en' });
    result.microphone_disabled = !start.ok;
    if (captures && captures.length > 0) {
      const capture = captures[0];
      const audio = await (await fetch('/native/audio/' + capture.id)).arrayBuffer();
      result.recovered_audio = audio.byteLength === capture.byte_length && capture.capture_state === 'interrupted';
      await must('native_registration', 'capture_import', { id: capture.id });
      result.native_registration = true;
      const form = new FormData();
      const metadata = {
        id: capture.id, created_at_ms: capture.created_at_ms, duration_ms: capture.duration_ms,
        byte_length: capture.byte_length, mime_type: capture.mime_type,
        input_language: capture.input_language, capture_state: capture.capture_state,
      };
      form.append('metadata', JSON.stringify({ api_version: '1', data: metadata }));
      form.append('audio', new Blob([audio], { type: capture.mime_type }), 'recording.wav');
      const upload = await fetch('/api/v1/recordings', { method: 'POST', body: form });
      result.multipart_upload = upload.ok || upload.status === 409;
      const stored = await fetch('/api/v1/recordings/' + capture.id + '/audio');
      result.identical_retained_audio = stored.ok && (await digest(await stored.arrayBuffer())) === (await digest(audio));
    }
    const status = await must('storage_usage', 'storage_status');
    result.storage_usage = status.data_bytes > 0 && status.audio_bytes > 0 && status.data_limit_bytes >= status.data_bytes;
    const midnight = new Date();
    midnight.setHours(0, 0, 0, 0);
    const beforeMs = midnight.getTime();
    const preview = await must('storage_date_preview', 'storage_preview', { beforeMs, history: true });
    result.storage_date_preview = preview.recordings === 1 && preview.jobs === 1 && preview.before_ms === beforeMs &&
      preview.history === true;
    const clear = await call('storage_clear', { previewId: crypto.randomUUID() });
    result.storage_invalid_confirmation = !clear.ok;
  } catch (error) {
    result.exception = false;
  }
  await bridge.invoke('probe_result', { result });
})();)JS";
  return script;
}

}  // namespace quorin::desktop
