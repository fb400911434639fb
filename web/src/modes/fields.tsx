// The model picker and the seconds field of the modes editor.
import { useState } from 'react';
import type { Selection } from '../replies';
import { type TextModelChoice } from '../service/modeProviders';
import { modelOptions, parseSelectionValue, selectionValue } from './editor';

export function ModelSelect({
  label,
  choices,
  value,
  fallback,
  disabled,
  onChange,
}: {
  label: string;
  choices: TextModelChoice[];
  value: Selection | null | undefined;
  fallback: boolean;
  disabled: boolean;
  onChange: (s: Selection | null) => void;
}) {
  return (
    <select
      className="field"
      aria-label={label}
      value={selectionValue(value)}
      disabled={disabled}
      onChange={(e) => onChange(parseSelectionValue(e.target.value))}
    >
      {modelOptions(choices, value, fallback).map((o) => (
        <option key={o.value} value={o.value}>
          {o.text}
        </option>
      ))}
    </select>
  );
}

// A number field in seconds that stores what a finished entry means, and shows the stored value
// again once the field is left.
export function SecondsField({
  label,
  ms,
  min,
  max,
  disabled,
  onMs,
}: {
  label: string;
  ms: number;
  min: number;
  max: number;
  disabled: boolean;
  onMs: (entry: string) => void;
}) {
  const [text, setText] = useState<string | null>(null);
  return (
    <input
      className="field seconds"
      type="number"
      aria-label={label}
      min={min}
      max={max}
      step={0.25}
      disabled={disabled}
      value={text ?? String(ms / 1000)}
      onChange={(e) => {
        setText(e.target.value);
        onMs(e.target.value);
      }}
      onBlur={() => setText(null)}
    />
  );
}
