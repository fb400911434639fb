import { expect, test } from 'vitest';
import { lowerMedian, scorePreview, summarise, type PreviewResult } from './scoring';

const none = { lost: 0, lostQuestion: false, lostEnding: false, leftovers: 0, changedLanguage: false };

test.each([
  ['fillers dropped are not lost words', 'um so I need milk', 'I need milk.', none],
  ['a missing word counts once per occurrence', 'apples apples bread', 'apples bread', { ...none, lost: 1 / 3 }],
  ['a question answered without "?"', 'Can we meet on Thursday?', 'We can meet on Thursday.', { ...none, lostQuestion: true }],
  ['most of the last sentence gone', 'Buy apples. Then call the plumber tomorrow about pipes.', 'Buy apples.', { ...none, lost: 7 / 9, lostEnding: true }],
  ['a word said twice in a row', 'we should go', 'we should should go', { ...none, leftovers: 1 }],
  ['a hesitation sound left in', 'we should go', 'um we should go', { ...none, leftovers: 1 }],
  ['Hebrew hesitation sounds left in', 'אני צריך חלב', 'אה אני צריך חלב', { ...none, leftovers: 1 }],
  ['Hebrew fillers dropped', 'אז כאילו אני צריך חלב', 'אני צריך חלב', none],
  ['Hebrew input with an English result', 'אני צריך חלב', 'I need milk', { ...none, lost: 1, lostEnding: true, changedLanguage: true }],
  ['curly apostrophes match straight ones', 'let’s meet', "let's meet", none],
  ['an input of only fillers', 'um uh so', 'Okay.', none],
])('%s', (_, input, output, score) => {
  const got = scorePreview(input, output);
  expect({ ...got, lost: Number(got.lost.toFixed(6)) }).toEqual({ ...score, lost: Number(score.lost.toFixed(6)) });
});

test('the typical value is the lower median', () => {
  expect(lowerMedian([400, 100, 300, 200])).toBe(200);
  expect(lowerMedian([5, 1, 3])).toBe(3);
});

test('a version summary counts dropped results, leftovers and language changes', () => {
  const result = (ms: number, input: string, text: string): PreviewResult => ({ version: 'v', job: 'j', ms, text, input, score: scorePreview(input, text) });
  expect(summarise([result(100, 'Is it done?', 'It is done.'), result(300, 'we go', 'um we go go'), result(200, 'שלום לכם', 'hello all')])).toEqual({
    edits: 3,
    typicalMs: 200,
    typicalLost: 0,
    dropped: 2,
    leftovers: 2,
    language: 1,
  });
  expect(summarise([])).toBeNull();
});
