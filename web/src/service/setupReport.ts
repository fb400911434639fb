// The setup report: the speech models, the cloud keys and the worker as the service reports them.
// The reader checks what the setup views rely on; optional parts are kept as they came.
import { boolean, list, nullable, number, oneOf, optional, shape, string, type Decoder } from '../decode';
import type { PageSettings } from './client';

export interface Weights {
  state: 'not_installed' | 'downloading' | 'verifying' | 'installed' | 'failed';
  downloaded_bytes?: number;
  total_bytes?: number;
  resumable_bytes?: number;
  bytes?: number;
  origin?: string;
  // Installed: the SHA-256 of the file as it was checked.
  sha256?: string;
  verified_at_ms?: number;
  error?: string;
}

export interface ReportModel {
  id: string;
  display_name: string;
  bytes: number;
  input_languages: string[];
  notes?: string;
  license?: string;
  source_name?: string;
  compatibility_issue?: string | null;
  sha256?: string;
  file_name?: string;
  selected?: boolean;
  loaded?: boolean;
  metadata?: { family?: string; precision?: string; attribution?: string };
  smoke_tests?: SmokeTests;
  weights: Weights;
}

// The catalog's reference runs of a model on sample recordings.
export interface SmokeTests {
  host: string;
  date: string;
  scope: string;
  tests: { sample: string; language: string; backend: string; elapsed_ms: number; word_errors: number; reference_words: number }[];
}

export interface CloudEntry {
  provider: string;
  models: string[];
  selected?: boolean;
  credential: string;
  verified?: boolean;
  // Null until the key is checked.
  check?: { outcome: 'accepted' | 'rejected' | 'unreachable'; checked_at_ms: number } | null;
}

export interface Runtime {
  worker: { state: string; model?: string; device?: string; backend?: string; detail?: string; error?: string; restarts?: number };
  execution?: { requested?: string; cpu_available?: boolean; gpu_available?: boolean; fallback_reason?: string | null };
  hardware?: { architecture?: string; cpu_threads?: number; available_ram_bytes?: number | null };
  external_server?: boolean;
  models_dir?: string | null;
}

export interface SetupReport {
  first_run?: boolean;
  settings: PageSettings;
  runtime: Runtime;
  models: ReportModel[];
  cloud: CloudEntry[];
}

export const weights: Decoder<Weights> = shape({
  state: oneOf('not_installed', 'downloading', 'verifying', 'installed', 'failed'),
  downloaded_bytes: optional(number),
  total_bytes: optional(number),
  bytes: optional(number),
  error: optional(string),
});

const reportModel: Decoder<ReportModel> = shape({
  id: string,
  display_name: string,
  bytes: number,
  input_languages: list(string),
  compatibility_issue: optional(nullable(string)),
  selected: optional(boolean),
  loaded: optional(boolean),
  weights,
});

const cloudEntry: Decoder<CloudEntry> = shape({
  provider: string,
  models: list(string),
  selected: optional(boolean),
  credential: string,
  verified: optional(boolean),
  check: nullable(shape({ outcome: oneOf('accepted', 'rejected', 'unreachable'), checked_at_ms: number })),
});

export const setupReportOf = (settings: Decoder<PageSettings>): Decoder<SetupReport> =>
  shape({
    first_run: optional(boolean),
    settings,
    runtime: shape({ worker: shape({ state: string, model: optional(string) }) }),
    models: list(reportModel),
    cloud: list(cloudEntry),
  });
