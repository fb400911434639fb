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

// One decoding context and one audio element serve every player of the page. WebKit gives each
// media element a session-bus connection and media sockets of its own, and keeps an element whose
// events are listened to for the life of the page: an element per dictation's player added three
// descriptors and a bus connection to the web process for each dictation, never given back.
let decoder: OfflineAudioContext | null = null;

async function decode(url: string): Promise<number[]> {
  const bytes = await (await fetch(url)).arrayBuffer();
  decoder ??= new OfflineAudioContext(1, 1, 8000);
  const audio = await decoder.decodeAudioData(bytes);
  return waveform(audio.getChannelData(0));
}

// What the player holding the page's audio element hears of it.
interface Holder {
  playing: (on: boolean) => void;
  at: (ms: number) => void;
}
let element: HTMLAudioElement | null = null;
let holder: Holder | null = null;

function audioElement(): HTMLAudioElement {
  if (element) return element;
  const a = new Audio();
  // Nothing loads before Play: the duration is known, and WebKit's media pipeline for each new
  // recording can deadlock the page's thread on a busy machine.
  a.preload = 'none';
  a.addEventListener('play', () => holder?.playing(true));
  a.addEventListener('pause', () => holder?.playing(false));
  a.addEventListener('ended', () => {
    holder?.playing(false);
    holder?.at(0);
  });
  a.addEventListener('timeupdate', () => holder?.at(a.currentTime * 1000));
  element = a;
  return a;
}

// The element for `who`, playing `url` at `speed`; taken from the player that held it, from `fromMs`.
function takeAudio(who: Holder, url: string, fromMs: number, speed: number): HTMLAudioElement {
  const a = audioElement();
  if (holder !== who) {
    holder?.playing(false);
    holder = null;
    a.pause();
    a.src = url;
    if (fromMs > 0) a.currentTime = fromMs / 1000;
    holder = who;
  }
  a.playbackRate = speed;
  return a;
}

// The element, when `who` holds it.
const heldBy = (who: Holder) => (holder === who ? element : null);

// Lets go of the element when `who` holds it, emptied so that its media pipeline goes.
function releaseAudio(who: Holder) {
  const a = heldBy(who);
  if (!a) return;
  holder = null;
  a.pause();
  a.removeAttribute('src');
  a.load();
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
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [speed, setSpeed] = useState(1);
  const [me] = useState<Holder>(() => ({ playing: setPlaying, at: setPosition }));
  // Where a requested play starts, and at what speed: read when the request comes.
  const now = useRef({ position, speed });
  const wave = useWaveform(url, durationMs);
  const duration = Number.isFinite(durationMs) && durationMs > 0 ? durationMs : 0;
  const progress = duration ? Math.min(1, position / duration) : 0;
  const played = Math.round(progress * waveBars);

  useEffect(() => {
    setPlaying(false);
    setPosition(0);
    return () => releaseAudio(me);
  }, [url, me]);
  useEffect(() => {
    now.current = { position, speed };
  }, [position, speed]);
  useEffect(() => {
    const a = heldBy(me);
    if (a) a.playbackRate = speed;
  }, [speed, url, me]);
  useEffect(() => {
    if (!playRequested || !url) return;
    takeAudio(me, url, now.current.position, now.current.speed)
      .play()
      .catch(() => {});
    onPlayed();
  }, [playRequested, url, onPlayed, me]);

  const toggle = () => {
    const a = heldBy(me);
    if (a && !a.paused) a.pause();
    else
      takeAudio(me, url, position, speed)
        .play()
        .catch(() => setPlaying(false));
  };
  return (
    <div className="player" data-decoded={wave ? 'true' : 'false'}>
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
            const a = heldBy(me);
            if (a) a.currentTime = ms / 1000;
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
