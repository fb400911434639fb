// The native recorder's status, the saved captures and the microphones the shell reports.
import { boolean, list, nullable, number, oneOf, optional, shape, string, type Decoder } from '../decode';

export interface RecorderStatus {
  active: boolean;
  id: string | null;
  elapsed: number;
  saved_bytes: number;
  error: string | null;
  rms: number;
  peak: number;
  level_sequence: number;
  listening?: boolean;
  // The dictation a lost page of this window left, which this page is to take over.
  carried?: boolean;
}

const recorderFields = {
  active: boolean,
  id: nullable(string),
  elapsed: number,
  saved_bytes: number,
  error: nullable(string),
  rms: number,
  peak: number,
  level_sequence: number,
  listening: optional(boolean),
  carried: optional(boolean),
};

export const recorderStatus: Decoder<RecorderStatus> = shape(recorderFields);

export interface SavedCapture {
  id: string;
  created_at_ms: number;
  input_language: string;
  duration_ms: number;
  byte_length: number;
  mime_type: string;
  capture_state: 'capturing' | 'complete' | 'interrupted';
  [key: string]: unknown;
}

export const savedCapture: Decoder<SavedCapture> = shape({
  id: string,
  created_at_ms: number,
  input_language: string,
  duration_ms: number,
  byte_length: number,
  mime_type: string,
  capture_state: oneOf('capturing', 'complete', 'interrupted'),
});

// A stop's answer: the status, with the saved recording when the shell could read it back (null:
// nothing was saved; absent: ask for it).
export interface StopAnswer extends RecorderStatus {
  recording?: SavedCapture | null;
}

export const stopAnswer: Decoder<StopAnswer> = shape({ ...recorderFields, recording: optional(nullable(savedCapture)) });

export interface Microphones {
  devices: { id: string; label: string }[];
  selected_id: string | null;
  prefer_built_in: boolean | null;
}

export const microphones: Decoder<Microphones> = shape({
  devices: list(shape({ id: string, label: string })),
  selected_id: nullable(string),
  prefer_built_in: nullable(boolean),
});
