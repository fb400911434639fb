import { describe, expect, it } from 'vitest';
import { barWidths, consequenceText, freeSpaceError, keptText, localMidnight, previewQuestion, sizeText, usageAreas, type DeletionPreview } from './storage';

describe('storage figures', () => {
  it.each([
    [0, '0 KB'],
    [1023, 'Under 1 KB'],
    [1024, '1.0 KB'],
    [1_048_576, '1.0 MB'],
    [12.5 * 1_048_576, '12.5 MB'],
    [150 * 1_048_576, '150 MB'],
    [3 * 1_073_741_824, '3.0 GB'],
  ])('%d bytes read %s', (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it('splits usage into three areas and keeps a sliver for a tiny one', () => {
    const areas = usageAreas({ audio_bytes: 1, data_bytes: 3, data_limit_bytes: 10, models_bytes: 4 * 1_073_741_824, state_bytes: 5 });
    expect(areas.map((a) => [a.label, a.bytes])).toEqual([
      ['Recordings', 1],
      ['Transcripts and settings', 7],
      ['Downloaded models', 4 * 1_073_741_824],
    ]);
    const widths = barWidths(areas);
    expect(widths[0]).toBe(0.6);
    expect(widths[1]).toBe(0.6);
    expect(widths[2]).toBeCloseTo(100);
    expect(barWidths(usageAreas({ audio_bytes: 0, data_bytes: 0, data_limit_bytes: 0, models_bytes: 0, state_bytes: 0 }))).toEqual([0, 0, 0]);
    // Audio that outgrew the data total never makes the text area negative.
    expect(usageAreas({ audio_bytes: 9, data_bytes: 3, data_limit_bytes: 0, models_bytes: 0, state_bytes: 2 })[1].bytes).toBe(2);
  });
});

describe('storage sentences', () => {
  const preview = (p: Partial<DeletionPreview>): DeletionPreview => ({ id: 'x', recordings: 0, jobs: 0, history: false, before_ms: null, ...p });
  const date = () => '3/4/2026';
  it.each([
    [preview({}), 'Nothing to delete.'],
    [preview({ recordings: 12, before_ms: 1 }), 'Delete the audio of 12 dictations from before 3/4/2026?'],
    [preview({ recordings: 1, jobs: 3, history: true, before_ms: 1 }), 'Delete 1 dictation and 3 transcription attempts from before 3/4/2026?'],
    [preview({ recordings: 2, jobs: 1, history: true, before_ms: 1 }), 'Delete 2 dictations and 1 transcription attempt from before 3/4/2026?'],
    [preview({ recordings: 1 }), 'Delete the audio of 1 dictation?'],
  ])('%o asks %s', (p, text) => expect(previewQuestion(p, date)).toBe(text));

  it('says what goes and what stays', () => {
    expect(consequenceText('audio', 'before-today')).toBe(
      'Deletes the recorded audio from before today. Transcripts, polished text and their history stay, so you can still read and copy them; that audio can no longer be played or transcribed again. Today’s dictations stay, counted from midnight on this computer. Models, settings, the dictionary and provider keys always stay.',
    );
    expect(consequenceText('history', 'everything')).toBe(
      'Deletes the audio, transcripts and processing history from every dictation. Local synced text copies go too, and history sync stops on this device; cloud copies stay in your account until you delete them in Account. Models, settings, the dictionary and provider keys always stay.',
    );
  });

  it.each([
    [null, ''],
    [0, ''],
    [1, ' 1 dictation kept.'],
    [1234, ` ${(1234).toLocaleString()} dictations kept.`],
  ])('%o saved dictations read %o', (n, text) => expect(keptText(n)).toBe(text));

  it.each([
    ['Review storage deletion again before confirming.', 'Review storage deletion again before confirming.'],
    [new Error('Native host unavailable.'), 'Native host unavailable.'],
    [42, 'Space could not be freed. Review and try again after recording and processing finish.'],
  ])('a failure %o shows %s', (error, text) => expect(freeSpaceError(error)).toBe(text));

  it('cuts at the local midnight that began today', () => {
    const now = new Date(2026, 2, 4, 15, 30);
    expect(localMidnight(now)).toBe(new Date(2026, 2, 4).getTime());
  });
});
