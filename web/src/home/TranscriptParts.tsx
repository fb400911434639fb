// Two parts of the reader column: the line saying how the text was made (and where it went), and
// the earlier attempts at the same recording.
import type { Job } from '../service/client';
import { modelDisplayName, textDirection, textModelShortName } from '../page/labels';
import { openContextMenu, type MenuEntry } from '../ui/contextMenu';
import { rawTextOf } from './history';
import type { LiveProcessingResult } from './liveResults';
import { heardBy, requestedModel, seconds } from './transcriptText';

export function MakingLine({
  job,
  mode,
  earlier,
  showDetails,
  toggleDetails,
}: {
  job: Job | undefined;
  mode: LiveProcessingResult | null;
  earlier: number;
  showDetails: boolean;
  toggleDetails: () => void;
}) {
  const result = job?.status.state === 'succeeded' ? job.status.result : null;
  const attempt = mode?.attempt;
  const profile = attempt?.profile;
  const originalUsed = attempt?.diagnostics?.original_used === true;
  const diag = attempt?.diagnostics;
  const delivery = mode?.delivery;
  const heard = heardBy(job);
  return (
    <p className="making">
      {result ? (
        <>
          Heard by {modelDisplayName(heard.model)} {heard.cloud ? 'in the cloud' : 'on this PC'}
        </>
      ) : (
        'Audio kept on this PC'
      )}
      {mode?.status === 'succeeded' && (profile?.kind === 'super' || profile?.kind === 'command') && !originalUsed && (
        <>
          {profile.kind === 'super' ? ' · Polished' : ' · Command run'}
          {(diag?.selected_model?.model ?? profile.text_model?.model) && ` by ${textModelShortName(diag?.selected_model?.model ?? profile.text_model!.model)}`}
          {diag?.processing_ms !== undefined && ` in ${seconds(diag.processing_ms)} s`}
          {diag?.reused_draft && (diag.prepared_at_release ? ', using work prepared at release' : ', using work prepared while you spoke')}
          {attempt?.state.state === 'succeeded' && attempt.state.text === rawTextOf(job) && ' · The model returned the original wording.'}
        </>
      )}
      {delivery &&
        ` · ${delivery.pasted ? `Pasted${delivery.app ? ` into ${delivery.app}` : ''}${typeof attempt?.stop_to_delivery_ms === 'number' ? ` ${(attempt.stop_to_delivery_ms / 1000).toFixed(1)} s after you stopped` : ''}` : delivery.copied ? 'Copied — automatic paste wasn’t available' : 'Not pasted'}`}
      {result && ' · Audio kept on this PC'}
      {(job || earlier > 0) && (
        <>
          {' '}
          <button type="button" className="link" aria-expanded={showDetails} onClick={toggleDetails}>
            {showDetails ? 'Hide details' : 'Details'}
          </button>
          {earlier > 0 && ` · ${earlier} earlier attempt${earlier === 1 ? '' : 's'}`}
        </>
      )}
    </p>
  );
}

export function EarlierAttempts({ earlier, textMenu }: { earlier: Job[]; textMenu: (value: string, version: string) => (MenuEntry | null)[] }) {
  return (
    <section className="earlier" aria-label={`Earlier attempts (${earlier.length})`}>
      <h3>Earlier attempts ({earlier.length})</h3>
      {earlier.map((h) => (
        <div key={h.id} className="earlier-attempt">
          <time>{new Date(h.created_at_ms).toLocaleString()}</time> <span className="badge">{modelDisplayName(requestedModel(h))}</span>
          {h.status.state === 'failed' && (
            <>
              <span className="badge danger">{h.status.error.code}</span> {h.status.error.message}
            </>
          )}
          {h.status.state === 'succeeded' && (
            <p dir={textDirection(rawTextOf(h))} onContextMenu={(e) => openContextMenu(e, textMenu(rawTextOf(h), `attempt-${h.id}`))}>
              {rawTextOf(h)}
            </p>
          )}
        </div>
      ))}
    </section>
  );
}
