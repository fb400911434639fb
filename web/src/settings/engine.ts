// The setup report as the engine views read it, the key states, the texts of its codes and the
// rule that suggests a local model.
import type { ModeSettings } from '../replies';
import { capabilityIssue, type TranscriptionSettings } from '../service/client';
import { productName } from '../bridge';
import { formatBytes, ProviderLabels } from '../ui/format';
import type { CloudEntry, ReportModel, Runtime, SetupReport as Report, Weights } from '../service/setupReport';

export type { CloudEntry, Report, ReportModel, Runtime, Weights };
export type { SmokeTests } from '../service/setupReport';

// Ready to transcribe: the selected local model loaded, or a stored key for the cloud provider.
export function engineReady(report: Report | null): boolean {
  if (!report || report.first_run) return false;
  const { provider, model } = report.settings.transcription.selection;
  if (provider === 'local') return report.runtime.worker.state === 'ready' && report.runtime.worker.model === model;
  const entry = report.cloud.find((c) => c.provider === provider);
  return !!entry && entry.credential !== 'absent' && entry.credential !== 'unreadable';
}

// Work in progress that the report should be read again soon for.
export const setupMoving = (r: Report) =>
  r.models.some((m) => m.weights.state === 'downloading' || m.weights.state === 'verifying') || ['starting', 'stopping'].includes(r.runtime.worker.state);

export const hasKey = (c: CloudEntry) => c.credential !== 'absent' && c.credential !== 'unreadable';

// A key the user or the server keeps: from the environment or the protected store.
export const keyStored = (c: { credential?: string }) => c.credential === 'environment' || c.credential === 'protected_store';

export interface KeyState {
  label: string;
  tone: 'ok' | 'bad' | 'warn' | 'off';
  text: string;
}

export function keyState(c: CloudEntry, checking: boolean): KeyState {
  const name = ProviderLabels[c.provider] ?? c.provider;
  const source = c.credential === 'environment' ? 'Key read from the server environment.' : 'Key stored in protected storage for this user.';
  if (c.credential === 'absent') return { label: 'No key', tone: 'bad', text: 'No key stored.' };
  if (c.credential === 'unreadable') return { label: 'Error', tone: 'bad', text: 'A stored key exists but this backend cannot read it. Set it again.' };
  if (checking) return { label: 'Checking…', tone: 'off', text: `${source} Asking ${name} whether it accepts the key…` };
  if (c.verified) return { label: 'Verified', tone: 'ok', text: `${source} Working: a transcript has already succeeded with it.` };
  if (c.check?.outcome === 'accepted')
    return {
      label: 'Connected',
      tone: 'ok',
      // The service forgets at a restart which keys a transcript has used, so say no more than that.
      text: `${source} ${name} accepted it at ${new Date(c.check.checked_at_ms).toLocaleString()}. No transcript has used it since ${productName} started.`,
    };
  if (c.check?.outcome === 'rejected') return { label: 'Error', tone: 'bad', text: `${source} ${name} rejected it. Replace the key.` };
  if (c.check?.outcome === 'unreachable')
    return { label: 'Unreachable', tone: 'warn', text: `${source} ${name} could not be reached, so the key is still unproven.` };
  return { label: 'Not checked', tone: 'off', text: `${source} Not checked yet.` };
}

const runtimeProblems: Record<string, string> = {
  runtime_not_packaged: 'This build has no bundled inference runtime. Local transcription needs the packaged desktop app or QUORIN_RUNTIME_DIR on the server.',
  worker_executable_missing: 'The bundled whisper-server executable is missing. Reinstall Velloran Dictate.',
  metal_backend_missing: 'The GPU (Metal) runtime is missing. Reinstall Velloran Dictate or choose CPU.',
  vulkan_backend_missing: 'The GPU (Vulkan) runtime is missing. Install it or choose CPU with a CPU runtime installed.',
  cpu_runtime_missing: 'The independent CPU runtime is missing. Install a build containing the CPU runtime.',
  compatible_runtime_missing: 'No compatible CPU or GPU runtime is installed.',
  ffmpeg_missing: 'The bundled audio converter (ffmpeg) is missing. Reinstall Velloran Dictate.',
};

const workerFailures: Record<string, string> = {
  gpu_inference_failed: 'GPU inference failed. The same model is prepared on CPU; retry the saved recording when ready.',
  gpu_backend_not_used: 'The model loaded without the requested GPU backend. Check the GPU driver or choose Automatic with a CPU runtime installed.',
  cpu_backend_not_used: 'The worker did not confirm CPU execution. Reinstall the CPU runtime and retry.',
  gpu_unavailable: 'No GPU device was found. Choose Automatic or CPU with a CPU runtime installed.',
  loaded_model_mismatch: 'The worker loaded different weights than the verified file. Retry after verifying the weights.',
  worker_exited: 'The inference worker stopped unexpectedly. Velloran Dictate restarts it automatically up to three times.',
  worker_exited_during_startup: 'The inference worker exited while loading the model.',
  worker_start_timeout: 'The model did not finish loading in time.',
  worker_start_failed: 'The inference worker could not be started.',
  worker_program_link: 'The inference worker was not started because its program or its folder is a link. Reinstall Velloran Dictate.',
  worker_program_foreign_owner: 'The inference worker was not started because its program or its folder belongs to another user. Reinstall Velloran Dictate.',
  worker_program_writable:
    'The inference worker was not started because other users can change its program or its folder. Remove their write access or reinstall Velloran Dictate.',
  weights_missing: 'The selected weights are not installed.',
  weights_changed_since_verification: 'The weights file changed since it was verified. Verify it again.',
  loopback_port_unavailable: 'No loopback port was available for the worker.',
  state_directory_unwritable: 'The state directory is not writable.',
};

const weightsProblems: Record<string, string> = {
  checksum_mismatch: 'The file did not match the published SHA-256 checksum and was removed. Download or import it again.',
  size_mismatch: 'The file size did not match the published weights. It was removed.',
  weights_file_missing: 'No weights file was found at the expected import location.',
  weights_unreadable: 'The weights file could not be read.',
  download_canceled: 'Download canceled. The partial file was kept and resumes from where it stopped.',
  download_interrupted: 'The download was interrupted. Resume to continue from the saved bytes.',
  download_stalled: 'The download stalled. Resume to continue from the saved bytes.',
  source_unreachable: 'The download source could not be reached. Check the connection and resume.',
  source_rejected: 'The download source rejected the request.',
  source_invalid: 'The download source address is not allowed.',
  storage_failed: 'Velloran Dictate could not write to the models directory. Check free space and permissions.',
  registry_unwritable: 'Verified weights could not be recorded. Check the state directory permissions and verify again.',
  download_incomplete: 'The download ended before all bytes arrived. Resume to continue.',
  partial_file_invalid: 'The partial file was larger than the published weights and was discarded.',
  unknown_model: 'Unknown model.',
  copy_changed: 'The installed copy no longer matched the SHA-256 recorded when it was imported, so it was removed. Import the file again.',
  not_a_model: 'The file in the models folder is not a GGUF model file, so it was removed. Import this model’s GGUF file.',
  model_unloadable: 'The local text engine could not load the file in the models folder, so it was removed. Import an intact copy of this model’s GGUF file.',
  engine_missing: 'The local text CPU runtime that checks the file is not installed, so the file was kept unchecked. Repair the installation and verify again.',
  check_stopped: 'The check stopped before it ended; the file was kept. Verify again.',
};

export const runtimeProblem = (code = '') => runtimeProblems[code] ?? `Runtime problem: ${code}.`;
export const workerFailure = (code = '') => workerFailures[code] ?? `Worker failure: ${code}.`;
export const weightsProblem = (code = '') => weightsProblems[code] ?? `Weights problem: ${code}.`;

export function workerStatus(r: Runtime, displayName: (id: string) => string): string {
  const w = r.worker;
  const model = displayName(w.model ?? '');
  switch (w.state) {
    case 'idle':
      return 'No model is loaded yet.';
    case 'missing_runtime':
      return runtimeProblem(w.detail);
    case 'missing_weights':
      return `${model} is selected but its weights are not installed.`;
    case 'starting':
      return `Loading ${model} into memory… the first load can take a minute.`;
    case 'ready':
      return `${model} is loaded and running on ${w.device ?? 'CPU'} (${w.backend ?? 'cpu'}).`;
    case 'failed':
      return workerFailure(w.error);
    case 'stopping':
      return `Unloading ${model}…`;
    default:
      return '';
  }
}

// The engine settings' own status line; the guide's (`workerStatus`) says more in fewer places.
export function workerStatusText(r: Runtime, displayName: (id: string) => string): string {
  const w = r.worker;
  const model = displayName(w.model ?? '');
  const restarts = w.restarts ?? 0;
  switch (w.state) {
    case 'idle':
      return r.external_server
        ? `An explicitly configured external whisper.cpp server is in use; ${productName} does not manage it.`
        : 'No local model is loaded.';
    case 'missing_runtime':
      return 'Local inference runtime unavailable.';
    case 'missing_weights':
      return `Weights for ${model} are not installed. Download or import them below.`;
    case 'starting':
      return `Loading ${model}… (warming up; this can take a minute)`;
    case 'ready':
      return `${model} is loaded on ${w.device ?? ''} (${w.backend ?? ''}).${restarts > 0 ? ` Recovered after ${restarts} ${restarts === 1 ? 'restart' : 'restarts'}.` : ''}`;
    case 'failed':
      return `${model} failed to load.`;
    case 'stopping':
      return `Unloading ${model}…`;
    default:
      return '';
  }
}

// What went wrong with the local engine, under its status line: a CPU fallback, a failure with its
// restarts, or the missing runtime.
export function workerProblems(r: Runtime): string[] {
  const out: string[] = [];
  const reason = r.execution?.fallback_reason;
  if (reason) {
    const why =
      reason === 'vulkan_runtime_missing'
        ? 'Vulkan runtime is missing.'
        : reason === 'metal_runtime_missing'
          ? 'Metal runtime is missing.'
          : workerFailure(reason);
    out.push(`Automatic selected CPU for the same model: ${why}`);
  }
  const w = r.worker;
  const restarts = w.restarts ?? 0;
  if (w.state === 'failed') out.push(`${workerFailure(w.error)}${restarts > 0 ? ` (${restarts} automatic ${restarts === 1 ? 'restart' : 'restarts'})` : ''}`);
  if (w.state === 'missing_runtime') out.push(runtimeProblem(w.detail));
  return out;
}

// The download button: a download that stopped with bytes kept (not installed, or failed) resumes.
export function downloadLabel(m: ReportModel): string {
  const kept = m.weights.resumable_bytes ?? 0;
  const stopped = m.weights.state === 'not_installed' || m.weights.state === 'failed';
  return stopped && kept > 0 ? `Resume download (${formatBytes(kept)} kept)` : `Download ${formatBytes(m.bytes)}`;
}

// Weights on their way into the models folder, as a row shows them: a download, or an import
// that this page runs, which the service reports as a download of the model.
export function transferShown(w: Weights, bytes: number, importing: boolean) {
  const done = w.downloaded_bytes ?? 0;
  const total = w.total_bytes ?? 0;
  return {
    status: `${importing ? 'Importing' : 'Downloading'} ${formatBytes(done)} of ${formatBytes(total || bytes)}`,
    // Percent, with a known total.
    progress: total > 0 ? Math.min(100, Math.round((100 * done) / total)) : null,
    cancel: importing ? 'Cancel import' : 'Cancel download',
  };
}

export function weightsStatusText(m: ReportModel, importing = false): string {
  const w = m.weights;
  const resumable = w.resumable_bytes ?? 0;
  switch (w.state) {
    case 'downloading':
      return transferShown(w, m.bytes, importing).status;
    case 'verifying':
      return `Verifying SHA-256 of ${formatBytes(w.bytes ?? m.bytes)}…`;
    case 'installed':
      return `Installed and verified (${w.origin ?? 'download'}) on ${new Date(w.verified_at_ms ?? 0).toLocaleString()}`;
    case 'failed':
      return 'Not installed · last attempt failed';
    default:
      return resumable > 0 ? `Not installed · ${formatBytes(resumable)} of a previous download kept` : 'Not installed';
  }
}

// The worker's state as a chip of the active engine card.
export function workerChip(state: string): { label: string; tone: 'ok' | 'bad' | 'off' } {
  const chips: Record<string, { label: string; tone: 'ok' | 'bad' | 'off' }> = {
    ready: { label: 'Loaded', tone: 'ok' },
    starting: { label: 'Loading', tone: 'off' },
    stopping: { label: 'Unloading', tone: 'off' },
    failed: { label: 'Failed to load', tone: 'bad' },
    missing_weights: { label: 'Weights missing', tone: 'bad' },
    missing_runtime: { label: 'Runtime missing', tone: 'bad' },
  };
  return chips[state] ?? { label: 'Not loaded', tone: 'off' };
}

export const backendLabel = (backend: string) => ({ metal: 'GPU (Metal)', vulkan: 'GPU (Vulkan)', cpu: 'CPU' })[backend] ?? backend;

export const preferredModels: Record<string, string[]> = {
  he: ['ivrit-turbo', 'whisper-large-v3-turbo-q5-0', 'whisper-small-q5-1', 'whisper-base-q5-1'],
  en: ['whisper-large-v3-turbo-q5-0', 'whisper-medium-en-q5-0', 'whisper-small-en-q5-1', 'whisper-base-en-q5-1'],
  mixed: ['whisper-large-v3-turbo-q5-0', 'whisper-small-q5-1', 'whisper-base-q5-1'],
};

export interface Recommendation {
  best: ReportModel;
  lighter: ReportModel | null;
  stronger: ReportModel | null;
  reason: string;
}

const gib = (bytes: number) => (bytes / 2 ** 30).toFixed(1);

export function recommendModel(models: ReportModel[], runtime: Runtime, language: string): Recommendation | null {
  const candidates = models.filter((m) => !m.compatibility_issue && m.input_languages.includes(language)).sort((a, b) => a.bytes - b.bytes);
  if (candidates.length === 0) return null;
  const preferred = (preferredModels[language] ?? []).map((id) => candidates.find((m) => m.id === id)).filter((m): m is ReportModel => !!m);
  const around = (best: ReportModel, reason: string): Recommendation => {
    const smaller = candidates.filter((m) => m.bytes < best.bytes);
    const half = smaller.filter((m) => m.bytes <= best.bytes / 2);
    return { best, reason, lighter: half.at(-1) ?? smaller.at(-1) ?? null, stronger: preferred.find((m) => m.bytes > best.bytes) ?? null };
  };
  const installed = candidates.filter((m) => m.weights.state === 'installed');
  if (installed.length > 0) return around(installed.find((m) => m.selected) ?? installed.at(-1)!, 'Already downloaded and verified on this computer');
  const ram = runtime.hardware?.available_ram_bytes;
  let budget: number;
  let reason: string;
  if (runtime.execution?.gpu_available) {
    budget = 2_147_483_648;
    reason = `GPU (Vulkan) runtime installed${typeof ram === 'number' ? ` · ${gib(ram)} GiB RAM free right now` : ''}`;
  } else if (typeof ram === 'number') {
    budget = Math.max(0.4 * ram, 100_000_000);
    reason = `CPU runtime · ${gib(ram)} GiB RAM free right now`;
  } else {
    budget = 600_000_000;
    reason = 'Memory not reported, so a modest download is offered first';
  }
  return around(preferred.find((m) => m.bytes <= budget) ?? candidates[0], reason);
}

export type PrecisionFilter = 'any' | 'f16' | 'q8' | 'q5';

export interface ModelFilters {
  search: string;
  precision: PrecisionFilter;
  languageOnly: boolean;
  language: string;
}

export const precisionOf = (m: ReportModel) => m.metadata?.precision ?? 'f16';

export interface ModelList {
  installed: ReportModel[];
  available: ReportModel[];
}

// The local side's list: filtered, the recommended model first and then larger before smaller,
// split into what is on this computer and what can be downloaded.
export function listModels(models: ReportModel[], f: ModelFilters, recommended: string | undefined, size: (bytes: number) => string): ModelList {
  const words = f.search.toLowerCase().split(/\s+/).filter(Boolean);
  const kept = models.filter((m) => {
    if (f.languageOnly && !m.input_languages.includes(f.language)) return false;
    if (f.precision !== 'any' && !precisionOf(m).startsWith(f.precision)) return false;
    const text = `${m.display_name} ${m.id} ${m.metadata?.family ?? ''} ${precisionOf(m)} ${size(m.bytes)}`.toLowerCase();
    return words.every((w) => text.includes(w));
  });
  kept.sort((a, b) => (a.id === recommended ? -1 : b.id === recommended ? 1 : b.bytes - a.bytes));
  const here = (m: ReportModel) => ['installed', 'downloading', 'verifying'].includes(m.weights.state);
  return { installed: kept.filter(here), available: kept.filter((m) => !here(m)) };
}

// Stored keys that have never been tested and that this view has not asked about yet: each is
// checked once on its own, so a key shows whether the provider accepts it without a click.
export function autoCheckTargets(entries: CloudEntry[], asked: ReadonlySet<string>): string[] {
  return entries
    .filter((c) => (c.credential === 'environment' || c.credential === 'protected_store') && !c.check && !c.verified && !asked.has(c.provider))
    .map((c) => c.provider);
}

// The page carries no model catalog of its own, so a local selection is judged by the languages the
// service's catalog gives for it in the setup report.
export function selectionIssue(t: TranscriptionSettings, models: ReportModel[]): string | null {
  const local = t.selection.provider === 'local' ? models.find((m) => m.id === t.selection.model) : undefined;
  if (local && !local.input_languages.includes(t.input_language))
    return 'The selected model does not support this input language. ivrit-turbo supports Hebrew only.';
  return capabilityIssue(t);
}

interface Selected {
  provider: string;
}

// Who would stop working without a provider's key: the speech engine, transcript cleanup, then each
// writing mode whose text model or fallback model runs there.
export function keyUsers(provider: string, entry: CloudEntry | undefined, t: TranscriptionSettings, modes: ModeSettings | null): string[] {
  const users: string[] = [];
  if (entry?.selected || t.selection.provider === provider) users.push('the speech engine');
  const cleanup = t.cleanup as { mode: string; selection?: Selected | null };
  if (cleanup.mode === 'enabled' && cleanup.selection?.provider === provider) users.push('transcript cleanup');
  for (const mode of modes?.profiles ?? []) {
    const fallback = mode.fallback_model as Selected | null | undefined;
    if (mode.text_model?.provider === provider || fallback?.provider === provider) users.push(mode.name);
  }
  return users;
}

export const joinWithAnd = (items: string[]) => items.join(' and ');
