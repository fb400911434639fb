// The modes editor's rules, apart from its view: the one normal form of a modes document, dirty
// tracking, which models a profile may run on now, the number fields' clamps, the model selector's
// values, duplication, export and import of a modes file.
import { productName } from '../bridge';
import { anything, boolean, list, nullable, oneOf, readOrNothing, ReplyError, shape, string, type Decoder } from '../decode';
import { modeKinds, type ModeProfile, type ModeSettings, type Selection } from '../replies';
import { defaultFallbackAfterMs, fallbackWaitBounds, ModeFormattingDefaults } from '../service/apis';
import type { TextModelChoice } from '../service/modeProviders';

export type Formatting = {
  rewrite: 'light' | 'polished' | 'concise';
  layout: 'automatic' | 'single_line';
  lists: boolean;
  remove_fillers: boolean;
  self_corrections: boolean;
  spoken_punctuation: boolean;
};

export interface PromptVersion {
  id: string;
  name: string;
  instructions: string;
  formatting: Formatting;
  fast_processing: boolean;
  created_at_ms: number;
}

export interface ContextPolicy {
  selected_text: boolean;
  application: boolean;
  clipboard: boolean;
}

// A profile as the editor holds it once normalised.
export interface EditableProfile extends ModeProfile {
  instructions: string;
  text_model: Selection | null;
  fallback_model?: Selection | null;
  fallback_after_ms?: number;
  polish_timeout_ms?: number;
  formatting: Formatting;
  process_while_speaking: boolean;
  fast_processing: boolean;
  prompt_versions?: PromptVersion[];
  context: ContextPolicy;
}

export interface EditableSettings extends ModeSettings {
  profiles: EditableProfile[];
}

export const maxProfiles = 100;
export const maxImportBytes = 262_144;
export const builtInIds = new Set(['regular', 'super', 'command']);
export const polishWaitBounds = { min: 1000, max: 30_000 } as const;

export const formattingOf = (profile: { formatting?: Partial<Formatting> | null }): Formatting =>
  ({ ...ModeFormattingDefaults, ...(profile.formatting ?? {}) }) as Formatting;

export function normaliseModeSettings(settings: ModeSettings): EditableSettings {
  const copy = structuredClone(settings);
  return {
    ...copy,
    profiles: copy.profiles.map((p) => ({
      ...p,
      formatting: formattingOf(p as { formatting?: Partial<Formatting> }),
      process_while_speaking: (p.process_while_speaking as boolean | undefined) ?? false,
      fast_processing: (p.fast_processing as boolean | undefined) ?? true,
    })) as EditableProfile[],
  };
}

export const isDirty = (draft: ModeSettings | null, saved: ModeSettings | null): boolean => draft !== null && JSON.stringify(draft) !== JSON.stringify(saved);

const sameSelection = (a: Selection | null | undefined, b: Selection | null | undefined) => !!a && !!b && a.provider === b.provider && a.model === b.model;

export const choiceFor = (choices: TextModelChoice[], selection: Selection | null | undefined) => choices.find((c) => sameSelection(c.selection, selection));

export function profileReady(profile: EditableProfile | undefined, choices: TextModelChoice[]): boolean {
  if (!profile) return false;
  if (profile.kind === 'regular') return true;
  return choiceFor(choices, profile.text_model)?.configured === true;
}

export const fallbackReady = (profile: EditableProfile | undefined, choices: TextModelChoice[]): boolean =>
  choices.some((c) => c.configured && sameSelection(c.selection, profile?.fallback_model));

// Seconds typed into a number field, as stored milliseconds; null for an entry that is no number.
function secondsToMs(entry: string, min: number, max: number): number | null {
  if (entry.trim() === '') return null;
  const x = Number(entry);
  if (!Number.isFinite(x)) return null;
  return Math.min(max, Math.max(min, Math.floor(x * 1000 + 0.5)));
}

export const fallbackWaitFromSeconds = (entry: string) => secondsToMs(entry, fallbackWaitBounds.min, fallbackWaitBounds.max);
export const polishWaitFromSeconds = (entry: string) => secondsToMs(entry, polishWaitBounds.min, polishWaitBounds.max);
export const fallbackWaitMs = (profile: EditableProfile) => profile.fallback_after_ms ?? defaultFallbackAfterMs;

// ---- The model selector ----

export const selectionValue = (s: Selection | null | undefined) => (s ? `${s.provider}/${s.model}` : '');

export function parseSelectionValue(value: string): Selection | null {
  if (value === '') return null;
  const [provider, ...rest] = value.split('/');
  return { provider, model: rest.join('/') };
}

export function modelOptionText(choice: TextModelChoice): string {
  const { provider, model } = choice.selection;
  const where = provider === 'local' ? 'local' : provider === 'openrouter' ? 'OpenRouter' : 'cloud';
  const custom = choice.custom ? ' · custom' : '';
  const missing = choice.configured ? '' : provider === 'local' ? ' · download needed' : ' · key needed';
  return `${model} · ${where}${custom}${missing}`;
}

export interface ModelOption {
  value: string;
  text: string;
}

export function modelOptions(choices: TextModelChoice[], current: Selection | null | undefined, fallback: boolean): ModelOption[] {
  const offered = fallback ? choices.filter((c) => c.execution_location === 'cloud') : choices;
  const options = [
    { value: '', text: fallback ? 'No fallback' : 'Choose a text model' },
    ...offered.map((c) => ({ value: selectionValue(c.selection), text: modelOptionText(c) })),
  ];
  // A selection this device does not offer (removed, or from another device) stays visible.
  if (current && !options.some((o) => o.value === selectionValue(current)))
    options.push({ value: selectionValue(current), text: `${current.model} · not available on this device` });
  return options;
}

// ---- Profiles ----

export function patchProfile(draft: EditableSettings, id: string, patch: Partial<EditableProfile>): EditableSettings {
  return { ...draft, profiles: draft.profiles.map((p) => (p.id === id ? { ...p, ...patch } : p)) };
}

export const patchFormatting = (profile: EditableProfile, change: Partial<Formatting>): Partial<EditableProfile> => ({
  formatting: { ...formattingOf(profile), ...change },
});

export function duplicateProfile(draft: EditableSettings, id: string, newId: string = crypto.randomUUID()): EditableSettings | null {
  const source = draft.profiles.find((p) => p.id === id);
  if (!source || draft.profiles.length >= maxProfiles) return null;
  const copy: EditableProfile = { ...structuredClone(source), id: newId, revision: 1, shortcut: null, name: `${source.name} copy` };
  return { ...draft, profiles: [...draft.profiles, copy] };
}

export const exportText = (draft: ModeSettings) => JSON.stringify({ api_version: '1', data: draft }, null, 2);

// ---- Import ----

export const importTooLarge = 'Mode settings file exceeds 256 KiB.';
export const importNotExport = `Choose a ${productName} mode-settings export.`;
export const importInvalid = 'The export contains invalid or excessive mode profiles.';

const cloudProviders = ['openai', 'gemini', 'grok', 'openrouter'];
const selectionOf = (...providers: string[]) => shape({ provider: oneOf(...providers), model: string });
// A member a file may leave out, but never writes as null.
const absentOr =
  <T>(decode: Decoder<T>): Decoder<T | undefined> =>
  (v) =>
    v === undefined ? undefined : decode(v);
// A member a file must write, if only as null.
const written =
  <T>(decode: Decoder<T>): Decoder<T> =>
  (v) => {
    if (v === undefined) throw new ReplyError('a written member');
    return decode(v);
  };

const exportDocument = shape({ api_version: oneOf('1'), data: shape({ profiles: list(anything) }) });

const importedProfile = shape({
  name: string,
  instructions: string,
  kind: oneOf(...modeKinds),
  context: shape({ selected_text: boolean, application: boolean, clipboard: boolean }),
  text_model: written(nullable(selectionOf(...cloudProviders, 'local'))),
  fallback_model: absentOr(nullable(selectionOf(...cloudProviders))),
  formatting: absentOr(
    shape({
      rewrite: oneOf('light', 'polished', 'concise'),
      layout: oneOf('automatic', 'single_line'),
      lists: boolean,
      remove_fillers: boolean,
      self_corrections: boolean,
      spoken_punctuation: boolean,
    }),
  ),
  process_while_speaking: absentOr(boolean),
  fast_processing: absentOr(boolean),
});

// The draft with a modes file's profiles added as new ones, or the sentence that refuses the file.
export function importProfiles(
  draft: EditableSettings,
  text: string,
  byteLength: number,
  newId: () => string = () => crypto.randomUUID(),
): EditableSettings | string {
  if (byteLength > maxImportBytes) return importTooLarge;
  let document: unknown;
  try {
    document = JSON.parse(text);
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
  const exported = readOrNothing(exportDocument, document);
  if (!exported) return importNotExport;
  const incoming = readOrNothing(list(importedProfile), exported.data.profiles);
  if (!incoming || incoming.length + draft.profiles.length > maxProfiles) return importInvalid;
  const added = incoming.map((p) => ({ ...p, id: newId(), revision: 1, shortcut: null, process_while_speaking: false }));
  return normaliseModeSettings({ ...draft, profiles: [...draft.profiles, ...added] });
}

// ---- Model checks ----

export const checkSample = 'שלום hello i wanted to confirm our meeting tomorrow';

export function checkProfile(defaults: ModeSettings | null, selected: EditableProfile, model: Selection): ModeProfile {
  const base = defaults?.profiles.find((p) => p.kind === 'super') ?? { ...selected, kind: 'super' as const };
  return { ...structuredClone(base), text_model: model, fallback_model: null, process_while_speaking: false };
}

// ---- The context consent note ----

export function consentNote(profile: { kind: string; text_model?: Selection | null; fallback_model?: Selection | null }): string | null {
  if (profile.kind === 'regular') return null;
  const provider = profile.text_model?.provider;
  const receiver =
    provider === undefined
      ? 'the text provider you select'
      : provider === 'local'
        ? 'your configured local text server'
        : provider === 'openrouter'
          ? 'OpenRouter and the provider serving your selected model'
          : `${provider} cloud text processing`;
  const backup = profile.fallback_model
    ? ` The configured backup also receives the same enabled fields through ${profile.fallback_model.provider} if it runs.`
    : '';
  return (
    `Enabling context allows ${productName} to save selected text, application or window titles, and current clipboard text before the microphone starts, and send the enabled fields with your transcript to ${receiver}.` +
    backup +
    ' Processing while speaking can send them before you stop. Context is removed after successful processing; failed or interrupted attempts keep it for retry until you delete all history. Raw transcripts and results stay separate and may contain text from that context.' +
    ' Turning context off affects future captures. Delete audio removes only audio; use Settings → Privacy & data → Delete all audio and transcripts to remove retained context too.'
  );
}
