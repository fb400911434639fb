// The writing modes, their runs over transcripts, and the text models the user added.
import { fields, list, nullable, number, oneOf, optional, ReplyError, shape, string, type Decoder } from '../decode';
import { selection, type Selection } from './jobs';

// Where a mode's run over a transcript stands.
export type AttemptState = { state: 'pending' } | { state: 'succeeded'; text: string } | { state: 'failed'; error: { code?: string; message: string } };

export const attemptState: Decoder<AttemptState> = (value) => {
  const s = fields(value);
  switch (s.state) {
    case 'pending':
      return { ...s, state: s.state };
    case 'succeeded':
      return { ...s, state: s.state, text: string(s.text) };
    case 'failed':
      return { ...s, state: s.state, error: shape({ code: optional(string), message: string })(s.error) };
  }
  throw new ReplyError('an attempt state');
};

export const modeKinds = ['regular', 'super', 'command'] as const;
export type ModeKind = (typeof modeKinds)[number];

export interface ModeProfile {
  id: string;
  name: string;
  kind: ModeKind;
  revision?: number;
  text_model?: Selection | null;
  shortcut?: string | null;
  [key: string]: unknown;
}

export interface ModeSettings {
  revision?: number;
  active: string;
  profiles: ModeProfile[];
  [key: string]: unknown;
}

export const modeProfile: Decoder<ModeProfile> = shape({
  id: string,
  name: string,
  kind: oneOf(...modeKinds),
  revision: optional(number),
  text_model: optional(nullable(selection)),
  shortcut: optional(nullable(string)),
});

export const modeSettings: Decoder<ModeSettings> = shape({
  revision: optional(number),
  active: string,
  profiles: list(modeProfile),
});

// A mode's trial run over a sample text.
export const modePreview = shape({ input_text: string, text: string, diagnostics: optional(shape({ processing_ms: optional(number) })) });
export type ModePreview = ReturnType<typeof modePreview>;

// A saved transcript run through a mode, as the processing views read it.
export interface ProcessingAttempt {
  id: string;
  created_at_ms: number;
  state: AttemptState;
  profile: { name: string; revision?: number; kind?: string; instructions?: string; text_model?: Selection | null; fallback_model?: Selection | null };
  prompt_version?: number;
  input_text?: string;
  request?: { context?: Partial<{ application: string; selected_text: string; clipboard: string }> };
  diagnostics?: {
    processing_ms?: number;
    reused_draft?: boolean;
    prepared_at_release?: boolean;
    original_used?: boolean;
    fallback_used?: boolean;
    served_by?: string;
    model_attempts?: ModelAttempt[];
  };
}

export interface ModelAttempt {
  role: string;
  selection?: Selection;
  state: string;
  error?: string;
  elapsed_ms?: number;
}

export const processingAttempt: Decoder<ProcessingAttempt> = shape({
  id: string,
  created_at_ms: number,
  state: attemptState,
  profile: shape({
    name: string,
    revision: optional(number),
    kind: optional(string),
    instructions: optional(string),
    text_model: optional(nullable(selection)),
    fallback_model: optional(nullable(selection)),
  }),
  prompt_version: optional(number),
  input_text: optional(string),
  request: optional(shape({ context: optional(fields) })),
  diagnostics: optional(
    shape({
      processing_ms: optional(number),
      served_by: optional(string),
      model_attempts: optional(
        list(shape({ role: string, selection: optional(selection), state: string, error: optional(string), elapsed_ms: optional(number) })),
      ),
    }),
  ),
});

// The text models the user added, and the hosts OpenRouter offers for one of them.
export type CloudProvider = 'openai' | 'gemini' | 'grok' | 'openrouter';

export const customModel = shape({
  provider: oneOf<CloudProvider>('openai', 'gemini', 'grok', 'openrouter'),
  model: string,
  fast: string,
  balanced: string,
  only_hosts: list(string),
  ignore_hosts: list(string),
});
export type CustomModel = ReturnType<typeof customModel>;

export const hostEntry = shape({ tag: string, name: string, quantization: nullable(string), uptime: nullable(number) });
export type HostEntry = ReturnType<typeof hostEntry>;
