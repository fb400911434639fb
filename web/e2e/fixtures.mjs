// Saved dictations for the page tests and the history benchmark: captures as the shell lists them,
// the page's transcription records and the service's jobs and live mode results.
const uuid = (kind, n) => `${kind}0000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

const texts = {
  en: [
    'Remember to send the quarterly report to Dana before Friday.',
    'Pick up milk, eggs and fresh bread on the way home.',
    'The meeting moves to Thursday at ten, same room as last week.',
  ],
  he: ['שלום, אני מכתיב את ההודעה הזאת בעברית כדי לבדוק שהכיוון נכון.', 'צריך לקנות חלב, ביצים ולחם טרי בדרך הביתה.'],
  mixed: ['הפגישה עם ה-team נדחתה ל-Thursday בעשר.'],
};

// Every seventh dictation failed after an earlier success, every fifth was polished, the rest plain.
export function savedDictations(count, now = Date.now(), step = 17 * 60_000) {
  const recordings = [];
  const attempts = [];
  const jobs = [];
  const live = [];
  for (let i = 0; i < count; i += 1) {
    const language = i % 4 === 1 ? 'he' : i % 9 === 2 ? 'mixed' : 'en';
    const id = uuid('a', i);
    const created = now - i * step;
    recordings.push({
      id,
      created_at_ms: created,
      input_language: language,
      duration_ms: 200,
      byte_length: 6444,
      mime_type: 'audio/wav',
      capture_state: i % 11 === 3 ? 'interrupted' : 'complete',
      chunk_count: 1,
      sample_rate: 16000,
      channels: 1,
    });
    const raw = texts[language][i % texts[language].length];
    const request = {
      recording_id: id,
      idempotency_key: uuid('b', i),
      options: { selection: { provider: 'local', model: 'whisper-small' }, input_language: language },
    };
    const job = (n, status, at) => ({
      id: uuid(n === 0 ? 'c' : 'd', i),
      request,
      created_at_ms: at,
      updated_at_ms: at,
      status,
      recovery: { attempts_started: 1, waiting_for_capacity: false, canceled: false },
    });
    const ok = job(
      0,
      {
        state: 'succeeded',
        result: { transcript: { raw_text: raw, selection: request.options.selection, execution_location: 'local', input_language: language } },
      },
      created + 1000,
    );
    if (i % 7 === 6) {
      const failed = job(
        1,
        { state: 'failed', error: { code: 'provider_failed', message: 'The speech engine stopped. Saved audio is retained.' } },
        created + 5000,
      );
      attempts.push({ id, request, job: failed, history: [ok] });
      jobs.push(ok, failed);
    } else {
      attempts.push({ id, request, job: ok });
      jobs.push(ok);
    }
    if (i % 5 === 0)
      live.push([
        ok.id,
        {
          bound: true,
          attempt: {
            id: uuid('e', i),
            state: { state: 'succeeded', text: raw.replace(/^./, (c) => c.toUpperCase()).replace('Remember to send', 'Please send') },
            profile: { id: 'email', name: 'Email', kind: 'super', revision: 1, text_model: { provider: 'openai', model: 'gpt-5-mini' } },
            diagnostics: { original_used: false, processing_ms: 1234, selected_model: { provider: 'openai', model: 'gpt-5-mini' } },
            stop_to_delivery_ms: 1800,
          },
          delivery: { pasted: true, copied: true, app: 'Text Editor', original_used: false },
        },
      ]);
  }
  return { recordings, attempts, jobs, live };
}

// Puts the dictations into a started stand-in server and returns the page configuration.
export function seed(server, count, extra = {}, { step, now = Date.now() } = {}) {
  const d = savedDictations(count, now, step);
  server.state.jobs.clear();
  for (const j of d.jobs) server.state.jobs.set(j.id, j);
  server.state.live = new Map(d.live);
  return { recordings: d.recordings, attempts: d.attempts, ...extra };
}

// A month of dictations for the statistics: spread over the last `days` local days at varied hours,
// in three languages, with two speech models, a failure now and then, and Super edits whose
// processing attempts carry their measurements.
export function statisticsHistory(count, { now = Date.now(), days = 30 } = {}) {
  const recordings = [];
  const attempts = [];
  const jobs = [];
  const processing = new Map();
  const span = days * 86_400_000;
  const models = [
    { provider: 'local', model: 'whisper-small' },
    { provider: 'openai', model: 'gpt-4o-transcribe' },
  ];
  const textModels = [
    { provider: 'openai', model: 'gpt-5-mini' },
    { provider: 'gemini', model: 'gemini-3.8-flash' },
  ];
  for (let i = 0; i < count; i += 1) {
    const language = i % 4 === 1 ? 'he' : i % 9 === 2 ? 'mixed' : 'en';
    const id = uuid('a', i);
    // Later dictations are the older ones; hours cluster in the working day.
    const created = now - Math.floor((i / count) * span) - ((i * 7919) % 5) * 3_600_000;
    const duration = 2500 + ((i * 3571) % 12) * 400;
    recordings.push({
      id,
      created_at_ms: created,
      input_language: language,
      duration_ms: duration,
      byte_length: 32 * duration,
      mime_type: 'audio/wav',
      capture_state: 'complete',
      chunk_count: 1,
      sample_rate: 16000,
      channels: 1,
    });
    const selection = models[i % 3 === 0 ? 1 : 0];
    const raw = texts[language][i % texts[language].length];
    const request = { recording_id: id, idempotency_key: uuid('b', i), options: { selection, input_language: language } };
    const job = (n, status, at, ms) => ({
      id: uuid(n === 0 ? 'c' : 'd', i),
      request,
      created_at_ms: at,
      updated_at_ms: at + ms,
      status,
      recovery: { attempts_started: 1, waiting_for_capacity: false, canceled: false },
    });
    const ok = job(
      0,
      {
        state: 'succeeded',
        result: {
          transcript: { raw_text: raw, selection, execution_location: selection.provider === 'local' ? 'local' : 'cloud', input_language: language },
          cleanup: { state: 'off' },
        },
      },
      created + 500,
      600 + ((i * 131) % 3000),
    );
    if (i % 13 === 5) {
      const failed = job(
        1,
        { state: 'failed', error: { code: 'provider_failed', message: 'The speech engine stopped. Saved audio is retained.' } },
        created + 200,
        4000,
      );
      attempts.push({ id, request, job: ok, history: [failed] });
      jobs.push(failed, ok);
    } else {
      attempts.push({ id, request, job: ok });
      jobs.push(ok);
    }
    if (i % 3 !== 2) {
      const model = textModels[i % 5 === 0 ? 1 : 0];
      processing.set(ok.id, [
        {
          id: uuid('e', i),
          job_id: ok.id,
          created_at_ms: created + 2000,
          state: { state: 'succeeded', text: raw },
          profile: { id: 'email', name: 'Email', kind: 'super', revision: 1, text_model: textModels[0], fallback_model: textModels[1] },
          diagnostics: {
            processing_ms: 700 + ((i * 977) % 2600),
            input_tokens: 120 + (i % 40),
            output_tokens: 60 + (i % 30),
            reused_draft: i % 11 === 0,
            original_used: i % 17 === 0,
            fallback_used: model === textModels[1],
            selected_model: model,
            served_by: i % 2 ? 'Parasail' : 'Groq',
            delivery: { copied: true, pasted: i % 17 !== 1, stop_to_delivery_ms: 900 + (i % 700) },
          },
        },
      ]);
    }
  }
  return { recordings, attempts, jobs, processing };
}

// Puts a statistics history into a started stand-in server and returns the page configuration.
export function seedStatistics(server, count, options = {}) {
  const h = statisticsHistory(count, options);
  server.state.jobs.clear();
  for (const j of h.jobs) server.state.jobs.set(j.id, j);
  server.state.attempts = h.processing;
  server.state.live = new Map();
  return { recordings: h.recordings, attempts: h.attempts };
}
