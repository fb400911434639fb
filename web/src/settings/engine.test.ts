import { describe, expect, it } from 'vitest';
import { formatBytes } from '../ui/format';
import { listModels, type ModelFilters, type ReportModel } from './engine';

const model = (id: string, bytes: number, precision: string | null, languages: string[], state: ReportModel['weights']['state'] = 'not_installed'): ReportModel => ({
  id,
  display_name: `Whisper ${id.split('-')[1]}`,
  bytes,
  input_languages: languages,
  metadata: precision === null ? undefined : { family: id.split('-')[1], precision },
  weights: { state },
});

const models = [
  model('whisper-base-q5', 60e6, 'q5_1', ['en', 'he']),
  model('whisper-base', 148e6, null, ['en', 'he'], 'installed'),
  model('whisper-small-q8', 264e6, 'q8_0', ['en', 'he'], 'downloading'),
  model('whisper-tiny.en', 78e6, 'f16', ['en']),
];
const all: ModelFilters = { search: '', precision: 'any', languageOnly: false, language: 'he' };

describe('local model list', () => {
  it.each([
    ['everything, larger first and the recommended one on top', all, 'whisper-base-q5', ['whisper-small-q8', 'whisper-base'], ['whisper-base-q5', 'whisper-tiny.en']],
    ['only the speech language', { ...all, languageOnly: true }, undefined, ['whisper-small-q8', 'whisper-base'], ['whisper-base-q5']],
    ['a precision prefix', { ...all, precision: 'q8' as const }, undefined, ['whisper-small-q8'], []],
    ['absent metadata reads as full precision', { ...all, precision: 'f16' as const }, undefined, ['whisper-base'], ['whisper-tiny.en']],
    ['every search word, in any field', { ...all, search: '  BASE  q5 ' }, undefined, [], ['whisper-base-q5']],
    ['the size as shown', { ...all, search: formatBytes(264e6) }, undefined, ['whisper-small-q8'], []],
    ['nothing left', { ...all, search: 'large' }, undefined, [], []],
  ])('%s', (_, filters, recommended, installed, available) => {
    const list = listModels(models, filters, recommended, formatBytes);
    expect(list.installed.map((m) => m.id)).toEqual(installed);
    expect(list.available.map((m) => m.id)).toEqual(available);
  });
});
