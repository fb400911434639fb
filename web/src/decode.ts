// Readers of what the shell and the service answer: each checks the part of a value the page relies
// on and returns it typed, or throws, so no reply is used as a type it was never checked to have.
// Fields a reader does not name are kept as they came.
export type Decoder<T> = (value: unknown) => T;
export type Fields = Record<string, unknown>;

export class ReplyError extends Error {
  constructor(expected: string) {
    super(`Unexpected reply: expected ${expected}.`);
    this.name = 'ReplyError';
  }
}

const fail = (expected: string): never => {
  throw new ReplyError(expected);
};

const identifierPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

// The ids the pages, the shell and the service give sessions, jobs and recordings.
export function isIdentifier(value: unknown): value is string {
  return typeof value === 'string' && identifierPattern.test(value);
}

export const isFields = (value: unknown): value is Fields => typeof value === 'object' && value !== null && !Array.isArray(value);

export const string: Decoder<string> = (v) => (typeof v === 'string' ? v : fail('a string'));
export const number: Decoder<number> = (v) => (typeof v === 'number' ? v : fail('a number'));
export const boolean: Decoder<boolean> = (v) => (typeof v === 'boolean' ? v : fail('a boolean'));
export const fields: Decoder<Fields> = (v) => (isFields(v) ? v : fail('an object'));
// Any value, for a reply the page passes on without reading.
export const anything: Decoder<unknown> = (v) => v;
// A reply the page does not read.
export const ignored: Decoder<void> = () => undefined;

// The service writes many an absent member as null: null reads as absent too, unless `decode`
// itself takes null.
export const optional =
  <T>(decode: Decoder<T>): Decoder<T | undefined> =>
  (v) =>
    v === undefined ? undefined : v === null ? readOrNothing(decode, v) : decode(v);
// Null or absent reads as null.
export const nullable =
  <T>(decode: Decoder<T>): Decoder<T | null> =>
  (v) =>
    v === null || v === undefined ? null : decode(v);
export const list =
  <T>(decode: Decoder<T>): Decoder<T[]> =>
  (v) =>
    Array.isArray(v) ? v.map(decode) : fail('a list');
export const oneOf =
  <T extends string>(...choices: T[]): Decoder<T> =>
  (v) =>
    choices.find((c) => c === v) ?? fail(`one of ${choices.join(', ')}`);

type Shape = Record<string, Decoder<unknown>>;
type Decoded<S extends Shape> = { [K in keyof S as undefined extends ReturnType<S[K]> ? never : K]: ReturnType<S[K]> } & {
  [K in keyof S as undefined extends ReturnType<S[K]> ? K : never]?: ReturnType<S[K]>;
};

// An object with the named fields read by their readers; an absent optional field stays absent,
// and one written as null is left out.
export function shape<S extends Shape>(fieldsOf: S): Decoder<Decoded<S> & Fields> {
  // Listed once: a long list reply reads thousands of objects of one shape.
  const readers = Object.entries(fieldsOf);
  return (value) => {
    const out: Fields = { ...fields(value) };
    for (const [key, decode] of readers) {
      const read = decode(out[key]);
      if (read !== undefined) out[key] = read;
      else delete out[key];
    }
    // The one place a checked value takes its type: every named field was read just above.
    return out as Decoded<S> & Fields;
  };
}

// The value read, or undefined when it has the wrong shape: for events, which have no caller to
// tell.
export function readOrNothing<T>(decode: Decoder<T>, value: unknown): T | undefined {
  try {
    return decode(value);
  } catch {
    return undefined;
  }
}

// The text at `path` inside a value, when every step is an object and the last is a string.
export function textAt(value: unknown, ...path: string[]): string | undefined {
  let at = value;
  for (const key of path) at = isFields(at) ? at[key] : undefined;
  return typeof at === 'string' ? at : undefined;
}

// An event's payload, which may come as JSON text; text that does not parse reads as null.
export function eventValue(payload: unknown): unknown {
  if (typeof payload !== 'string') return payload;
  try {
    return JSON.parse(payload);
  } catch {
    return null;
  }
}
