import { expect, test } from 'vitest';
import { blankForm, entryOf, formFrom, hostLists, hostSummary, listWith, type CustomModel } from './customModels';

const pinned: CustomModel = { provider: 'openrouter', model: 'acme/writer', fast: 'off', balanced: 'medium', only_hosts: ['fireworks'], ignore_hosts: [] };
const other: CustomModel = { provider: 'openai', model: 'gpt-x', fast: 'low', balanced: 'high', only_hosts: [], ignore_hosts: [] };

test.each([
  ['an OpenRouter id without "/" drops its hosts', { ...formFrom(pinned), model: 'acme-writer' }, [], []],
  ['another provider never keeps hosts', { ...formFrom(pinned), provider: 'openai' as const }, [], []],
  ['a pinned OpenRouter model keeps them', formFrom(pinned), ['fireworks'], []],
])('%s', (_, form, only, ignore) => {
  expect(entryOf(form)).toMatchObject({ only_hosts: only, ignore_hosts: ignore });
});

test('editing keeps the place in the list, adding appends, and the id is trimmed', () => {
  const list = [pinned, other];
  expect(listWith(list, { ...formFrom(pinned), fast: 'high' }).map((m) => [m.model, m.fast])).toEqual([
    ['acme/writer', 'high'],
    ['gpt-x', 'low'],
  ]);
  expect(listWith(list, { ...blankForm('grok'), model: '  grok-9 ' }).map((m) => m.model)).toEqual(['acme/writer', 'gpt-x', 'grok-9']);
});

test('switching from only to avoid moves the ticked tags, and summaries name every tag', () => {
  expect(hostLists('avoid', ['a', 'b'])).toEqual({ only_hosts: [], ignore_hosts: ['a', 'b'] });
  expect(hostLists('any', [])).toEqual({ only_hosts: [], ignore_hosts: [] });
  expect(hostSummary({ only_hosts: [], ignore_hosts: ['a', 'b'] })).toBe(' · avoiding a, b');
  expect(hostSummary(pinned)).toBe(' · only fireworks');
  expect(hostSummary(other)).toBe('');
});
