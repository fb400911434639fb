// The saved recording's player: a 96-bar waveform from the decoded audio, a scrubber, the time,
// a cycling playback speed and an optional save button.
import { Fragment, useEffect, useRef, useState } from 'react';
import { Download, Pause, Play } from 'lucide-react';
import { formatClock } from '../ui/format';
import { compareTexts, waveBars, waveform } from './compare';

export const speeds = [1, 1.25, 1.5, 2, 0.75];
export const maxDecodeMs = 600_000;
const waveCache = new Map<string, number[]>();
const flat = Array.from({ length: waveBars }, () => 0.18);

async function decode(url: string): Promise<number[]> {
  const bytes = await (await fetch(url)).arrayBuffer();
  const context = new OfflineAudioContext(1, 1, 8000);
  const audio = await context.decodeAudioData(bytes);
  return waveform(audio.getChannelData(0));
}

function useWaveform(url: string, durationMs: number): number[] | null {
  const [values, setValues] = useState<number[] | null>(() => waveCache.get(url) ?? null);
  useEffect(() => {
    const cached = waveCache.get(url);
    setValues(cached ?? null);
    if (cached || !url || !(durationMs > 0) || durationMs > maxDecodeMs || typeof OfflineAudioContext === 'undefined') return;
    let live = true;
    decode(url).then(
      (v) => {
        waveCache.set(url, v);
        if (live) setValues(v);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [url, durationMs]);
  return values;
}

export function AudioPlayer({
  url,
  durationMs,
  label,
  playRequested,
  onPlayed,
  onSave,
}: {
  url: string;
  durationMs: number;
  label: string;
  playRequested: boolean;
  onPlayed: () => void;
  onSave?: () => void;
}) {
  const audio = useRef<HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [speed, setSpeed] = useState(1);
  const wave = useWaveform(url, durationMs);
  const duration = Number.isFinite(durationMs) && durationMs > 0 ? durationMs : 0;
  const progress = duration ? Math.min(1, position / duration) : 0;
  const played = Math.round(progress * waveBars);

  useEffect(() => {
    setPlaying(false);
    setPosition(0);
  }, [url]);
  useEffect(() => {
    if (audio.current) audio.current.playbackRate = speed;
  }, [speed, url]);
  useEffect(() => {
    if (!playRequested || !url || !audio.current) return;
    audio.current.play().catch(() => {});
    onPlayed();
  }, [playRequested, url, onPlayed]);

  const toggle = () => {
    const a = audio.current;
    if (!a) return;
    if (a.paused) a.play().catch(() => setPlaying(false));
    else a.pause();
  };
  return (
    <div className="player" data-decoded={wave ? 'true' : 'false'}>
      {/* Nothing loads before Play: the duration is known, and WebKit's media pipeline for each
          new dictation's player can deadlock the page's thread on a busy machine. */}
      <audio
        ref={audio}
        src={url}
        preload="none"
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => {
          setPlaying(false);
          setPosition(0);
        }}
        onTimeUpdate={(e) => setPosition(e.currentTarget.currentTime * 1000)}
      />
      <button type="button" className="player-toggle" aria-label={`${playing ? 'Pause' : 'Play'} ${label}`} onClick={toggle}>
        {playing ? <Pause size={16} aria-hidden="true" /> : <Play size={16} aria-hidden="true" />}
      </button>
      <div className="player-track">
        <div className="player-wave" aria-hidden="true">
          {(wave ?? flat).map((v, i) => (
            <i key={i} className={i < played ? 'played' : undefined} style={{ height: `${Math.max(8, Math.round(v * 100))}%` }} />
          ))}
        </div>
        <input
          type="range"
          className="player-scrub"
          min={0}
          max={duration || 1}
          step={100}
          value={Math.min(position, duration || 1)}
          disabled={!duration}
          aria-label={`${label} position`}
          onChange={(e) => {
            const ms = Number(e.target.value);
            setPosition(ms);
            if (audio.current) audio.current.currentTime = ms / 1000;
          }}
        />
      </div>
      <span className="player-time">
        {formatClock(position)} <span className="faint">/ {formatClock(duration)}</span>
      </span>
      <button
        type="button"
        className="chip small"
        aria-label={`Playback speed ${speed}×`}
        title="Playback speed"
        onClick={() => setSpeed((s) => speeds[(speeds.indexOf(s) + 1) % speeds.length])}
      >
        {speed}×
      </button>
      {onSave && (
        <button type="button" className="button small" onClick={onSave}>
          <Download size={14} aria-hidden="true" /> Save audio
        </button>
      )}
    </div>
  );
}

export function ChangeView({ before, after }: { before: string; after: string }) {
  return (
    <>
      {compareTexts(before, after).map((p, i) =>
        p.kind === 'same' ? (
          <Fragment key={i}>{p.text}</Fragment>
        ) : p.kind === 'removed' ? (
          <del key={i} title="Removed" aria-label={`Removed: ${p.text}`}>
            {p.text}
          </del>
        ) : (
          <ins key={i} title="Added" aria-label={`Added: ${p.text}`}>
            {p.text}
          </ins>
        ),
      )}
    </>
  );
}
