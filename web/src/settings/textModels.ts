// The text models section's data: the local text model report, its routes, and the texts of its
// rows — a local model's state, the processor line and the cloud providers of the text choices.
import { boolean, list, nullable, number, oneOf, optional, shape, string, type Decoder } from '../decode';
import { envelope, readEnvelope } from '../service/client';
import { weights } from '../service/setupReport';
import type { TextModelChoice } from '../service/modeProviders';
import { formatBytes, ProviderLabels } from '../ui/format';
import { keyState, keyStored, transferShown, weightsProblem, type CloudEntry, type KeyState, type Weights } from './engine';

export interface LocalTextModel {
  id: string;
  display_name: string;
  bytes: number;
  license?: string;
  notes?: string;
  sha256?: string;
  source_url?: string;
  weights: Weights;
}

export type TextProcessor = 'automatic' | 'cpu' | 'gpu';

export interface LocalTextReport {
  supported: boolean;
  models: LocalTextModel[];
  requested: TextProcessor;
  cpu_available?: boolean;
  gpu_available?: boolean;
  last_execution?: { backend: string; fallback: boolean } | null;
}

// Whether this build can run local text models at all: supported, with a packaged runtime.
export const localRuns = (r: LocalTextReport) => r.supported && (r.cpu_available === true || r.gpu_available === true);

export type LocalTextAction = 'download' | 'cancel' | 'verify' | 'delete';

const processor = oneOf<TextProcessor>('automatic', 'cpu', 'gpu');

const localTextReport: Decoder<LocalTextReport> = shape({
  supported: boolean,
  models: list(
    shape({
      id: string,
      display_name: string,
      bytes: number,
      license: optional(string),
      notes: optional(string),
      sha256: optional(string),
      source_url: optional(string),
      weights,
    }),
  ),
  requested: processor,
  cpu_available: optional(boolean),
  gpu_available: optional(boolean),
  last_execution: optional(nullable(shape({ backend: string, fallback: boolean }))),
});

export const LocalTextApi = {
  load: () => readEnvelope('/api/v1/modes/local-models', localTextReport),
  action: (id: string, action: LocalTextAction) =>
    readEnvelope(`/api/v1/modes/local-models/${encodeURIComponent(id)}/${action}`, localTextReport, { method: 'POST' }),
  processor: (choice: TextProcessor) => readEnvelope('/api/v1/modes/local-models/execution', localTextReport, { method: 'POST', ...envelope(choice) }),
};

export const processorChoices: { id: TextProcessor; label: string }[] = [
  { id: 'automatic', label: 'Automatic (GPU with CPU fallback)' },
  { id: 'cpu', label: 'CPU' },
  { id: 'gpu', label: 'GPU' },
];

export function processorDetail(r: LocalTextReport): string {
  const packaged = (present: boolean | undefined) => (present ? 'present' : 'missing');
  const runtimes = `A separate runtime from the one speech recognition uses; this choice does not affect transcription. Packaged runtimes: CPU ${packaged(r.cpu_available)} · GPU ${packaged(r.gpu_available)}.`;
  const last = r.last_execution;
  if (!last) return runtimes;
  return `${runtimes} Last completed text request: ${last.backend === 'cpu' ? 'CPU' : 'GPU (Vulkan)'}${last.fallback ? ' after GPU fallback' : ''}.`;
}

// The notes up to their first full stop.
export const firstSentence = (notes = '') => {
  const stop = notes.indexOf('.');
  return stop < 0 ? notes : notes.slice(0, stop + 1);
};

// The page of the pinned file rather than the file itself.
export const pinnedSourcePage = (url = '') => url.replace('/resolve/', '/blob/');

// The digest the details name: the published one, else the one recorded when the installed copy
// was first checked, which Verify compares with from then on.
export function digestText(m: LocalTextModel): string {
  const short = (sha = '') => `${sha.slice(0, 12)}…`;
  if (m.sha256) return `SHA-256 ${short(m.sha256)}`;
  if (m.weights.state === 'installed' && m.weights.sha256) return `recorded SHA-256 ${short(m.weights.sha256)}`;
  return 'no published SHA-256';
}

export interface LocalRowState {
  installed: boolean;
  status: string;
  // Percent, while downloading with a known total.
  progress: number | null;
  // The main action: a button, the verifying badge, or nothing.
  main: { kind: 'cancel' | 'download' | 'import'; label: string } | { kind: 'verifying' } | null;
  // Downloading or verifying: the detail buttons wait.
  working: boolean;
}

// `importing`: this page's import of the model runs, which the service shows as a download.
export function localRowState(m: LocalTextModel, importing = false): LocalRowState {
  const w = m.weights;
  const resumable = w.resumable_bytes ?? 0;
  const idle = { installed: false, progress: null, working: false };
  switch (w.state) {
    case 'installed':
      return { ...idle, installed: true, status: w.origin === 'import' ? 'Imported and verified' : 'Downloaded and verified', main: null };
    case 'downloading': {
      const shown = transferShown(w, m.bytes, importing);
      return { installed: false, status: shown.status, progress: shown.progress, main: { kind: 'cancel', label: shown.cancel }, working: true };
    }
    case 'verifying':
      return { ...idle, status: 'Verifying…', main: { kind: 'verifying' }, working: true };
    default: {
      // Without a download address only an import can bring the weights.
      const download = !m.source_url
        ? { kind: 'import' as const, label: 'Import GGUF…' }
        : {
            kind: 'download' as const,
            label: resumable > 0 ? `Resume download (${formatBytes(resumable)} kept)` : `Download ${formatBytes(m.bytes)}`,
          };
      // The service reports a failure by its code; its sentence is the one the speech models use.
      if (w.state === 'failed') return { ...idle, status: `Model setup failed: ${weightsProblem(w.error)}`, main: download };
      if (!m.source_url) return { ...idle, status: 'Not installed · this build has no download address for it, so import its GGUF file', main: download };
      return { ...idle, status: resumable > 0 ? `Not installed · ${formatBytes(resumable)} of a previous download kept` : 'Not installed', main: download };
    }
  }
}

export interface CloudTextRow {
  provider: string;
  label: string;
  stored: boolean;
  // The key pill, when the setup report knows the provider's key.
  pill: KeyState | null;
  models: string;
  status: string;
}

// One row per cloud provider among the text choices, in the order of each provider's first choice.
export function cloudTextRows(choices: TextModelChoice[], keys: CloudEntry[] | null, checking: ReadonlySet<string>): CloudTextRow[] {
  const providers: string[] = [];
  for (const c of choices) if (c.execution_location === 'cloud' && !providers.includes(c.selection.provider)) providers.push(c.selection.provider);
  return providers.map((provider) => {
    const own = choices.filter((c) => c.execution_location === 'cloud' && c.selection.provider === provider);
    const label = ProviderLabels[provider] ?? provider;
    const entry = keys?.find((k) => k.provider === provider);
    const pill = entry ? keyState(entry, checking.has(provider)) : null;
    const stored = entry ? keyStored(entry) : own.some((c) => c.configured);
    const status = stored
      ? `${pill ? `${pill.text} ` : ''}Ready to assign to a mode. Transcript text and any context you enable are sent to this provider.`
      : provider === 'openrouter'
        ? `No key stored. ${label} is used for text processing only.`
        : `No key stored. One ${label} key serves both transcription and text processing.`;
    return {
      provider,
      label,
      stored,
      pill,
      models: own
        .filter((c) => !c.custom)
        .map((c) => c.selection.model)
        .join(' · '),
      status,
    };
  });
}
