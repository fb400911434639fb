// The dictation's flow and the microphone levels as Home shows them, followed from the session
// owner's messages; showing them is paced, following them is not.
import { useEffect, useRef, useState } from 'react';
import type { SessionSnapshot } from '../session/messages';
import type { SessionOwner } from '../session/owner';
import { elapsedRefreshMs } from '../session/savedRecordings';
import { paceView } from '../page/viewPace';
import type { FlowName } from './dock';
import { flowOf, idleAfterMs, levelSilenceMs, levelValue, noteLiveSession, silentLevels } from './flow';

export interface FlowState {
  flow: FlowName;
  snapshot: SessionSnapshot;
  sessionId: string | null;
  turnaroundMs: number | null;
}

export function useFlow(owner: SessionOwner): FlowState {
  const [state, setState] = useState<FlowState>(() => {
    noteLiveSession(owner.snapshot);
    const flow = flowOf(owner.snapshot);
    return { flow, snapshot: owner.snapshot, sessionId: flow === 'idle' ? null : owner.snapshot.session_id, turnaroundMs: null };
  });
  const current = useRef(state);
  useEffect(() => {
    let started: number | null = null;
    let idleTimer: ReturnType<typeof setTimeout> | null = null;
    // The flow and its turnaround follow every snapshot as it comes; only showing them is paced.
    const publish = (next: FlowState) => {
      current.current = next;
      paceView(() => setState(next));
    };
    const off = owner.subscribe((m) => {
      if (m.kind !== 'snapshot') return;
      noteLiveSession(m);
      const flow = flowOf(m);
      const sessionId = flow === 'idle' ? null : m.session_id;
      if (flow === 'opening' || flow === 'recording') started = null;
      if (flow === 'transcribing' && started === null) started = performance.now();
      const old = current.current;
      if (old.flow === flow && old.sessionId === sessionId) return publish({ ...old, snapshot: m });
      if (idleTimer !== null) clearTimeout(idleTimer);
      const ended = flow === 'done' || flow === 'failed';
      if (ended)
        idleTimer = setTimeout(() => {
          if (current.current.flow === flow) publish({ ...current.current, flow: 'idle', sessionId: null });
        }, idleAfterMs);
      publish({ flow, snapshot: m, sessionId, turnaroundMs: ended && started !== null ? performance.now() - started : null });
    });
    return () => {
      off();
      if (idleTimer !== null) clearTimeout(idleTimer);
    };
  }, [owner]);
  return state;
}

export interface LiveCapture {
  flow: 'opening' | 'recording' | null;
  levels: number[];
  elapsedMs: number;
}

const liveFlowOf = (snapshot: SessionSnapshot): LiveCapture['flow'] => {
  const flow = flowOf(snapshot);
  return flow === 'opening' || flow === 'recording' ? flow : null;
};

// The capture as the dock and the stage show it, followed at once as the panel follows it, also
// while the rest of an unwatched window catches up only once a second: they alone are drawn again.
// Once the capture ends nothing changes here, so the stop's way to the text draws nothing.
export function useLiveCapture(owner: SessionOwner): LiveCapture {
  const [live, setLive] = useState<LiveCapture>(() => ({ flow: liveFlowOf(owner.snapshot), levels: silentLevels(), elapsedMs: owner.capture.elapsed }));
  const lastLevel = useRef(0);
  useEffect(
    () =>
      owner.subscribe((m) => {
        if (m.kind === 'level') {
          lastLevel.current = performance.now();
          setLive((l) => ({ ...l, levels: [...l.levels.slice(1), levelValue(m.rms)] }));
          return;
        }
        noteLiveSession(m);
        const flow = liveFlowOf(m);
        setLive((l) => (l.flow === flow ? l : flow === 'opening' ? { flow, levels: silentLevels(), elapsedMs: 0 } : { ...l, flow }));
      }),
    [owner],
  );
  const running = live.flow !== null;
  useEffect(() => {
    if (!running) return;
    const watch = setInterval(() => {
      setLive((l) => {
        const silent = performance.now() - lastLevel.current > levelSilenceMs && l.levels.some((v) => v !== 0);
        const elapsedMs = owner.capture.elapsed;
        return silent || elapsedMs !== l.elapsedMs ? { ...l, elapsedMs, levels: silent ? silentLevels() : l.levels } : l;
      });
    }, elapsedRefreshMs);
    return () => clearInterval(watch);
  }, [owner, running]);
  return live;
}
