import { describe, expect, it } from 'vitest';
import { cleanupFromValue, cleanupMissingKey, cleanupOptions, type CleanupChoice, type CleanupSetting } from './cleanup';

const choices: CleanupChoice[] = [
  { selection: { provider: 'openai', model: 'gpt-5-mini' }, configured: true },
  { selection: { provider: 'gemini', model: 'gemini-flash' }, configured: false },
];
const off: CleanupSetting = { mode: 'off' };
const on = (provider: string, model: string): CleanupSetting => ({ mode: 'enabled', selection: { provider, model } });

describe('cleanup choice list', () => {
  it.each([
    [
      'off, then every offered model with its provider',
      off,
      ['off: Off', 'openai/gpt-5-mini: gpt-5-mini · OpenAI', 'gemini/gemini-flash: gemini-flash · Gemini · key needed'],
    ],
    [
      'a selection no longer offered stays, marked unavailable',
      on('grok', 'grok-3'),
      ['off: Off', 'grok/grok-3: grok-3 · unavailable', 'openai/gpt-5-mini: gpt-5-mini · OpenAI', 'gemini/gemini-flash: gemini-flash · Gemini · key needed'],
    ],
    [
      'an offered selection is not repeated',
      on('openai', 'gpt-5-mini'),
      ['off: Off', 'openai/gpt-5-mini: gpt-5-mini · OpenAI', 'gemini/gemini-flash: gemini-flash · Gemini · key needed'],
    ],
  ])('%s', (_, current, expected) => {
    expect(cleanupOptions(choices, current).map((o) => `${o.value}: ${o.label}`)).toEqual(expected);
  });

  it.each([
    ['off', 'off', on('openai', 'gpt-5-mini'), off],
    ['an offered model', 'gemini/gemini-flash', off, on('gemini', 'gemini-flash')],
    ['the kept unavailable selection', 'grok/grok-3', on('grok', 'grok-3'), on('grok', 'grok-3')],
    ['a value nobody offered changes nothing', 'x/y', off, off],
  ])('choosing %s', (_, value, current, expected) => {
    expect(cleanupFromValue(value, choices, current)).toEqual(expected);
  });

  it.each([
    ['cleanup off', off, null, null],
    ['the offered flag without a report', on('gemini', 'gemini-flash'), null, 'gemini'],
    ['a configured choice', on('openai', 'gpt-5-mini'), null, null],
    ['the report says the stored key is there', on('gemini', 'gemini-flash'), { gemini: 'protected_store' }, null],
    ['the report says the key is gone', on('openai', 'gpt-5-mini'), { openai: 'absent' }, 'openai'],
    ['a local model needs no key', on('local', 'qwen'), { local: 'absent' }, null],
  ])('missing key: %s', (_, current, credentials, expected) => {
    expect(cleanupMissingKey(current, choices, credentials)).toBe(expected);
  });
});
