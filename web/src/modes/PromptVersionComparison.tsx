// "Compare prompt versions": runs each chosen instruction version over the user's recent saved
// transcripts, two requests at a time, and scores every result against its transcript.
import { useEffect, useRef, useState } from 'react';
import { textDirection } from '../page/labels';
import { failureText } from '../bridge';
import { ModesApi } from '../service/apis';
import { Dialog } from '../ui/blocks';
import { formattingOf, type EditableProfile, type PromptVersion } from './editor';
import { readSamples, type Sample } from './samples';
import { scorePreview, summarise, type PreviewResult } from './scoring';

export const maxPromptVersions = 10;
const sampleCounts = [3, 5, 10, 20] as const;

export function draftVersion(profile: EditableProfile): PromptVersion {
  return {
    id: 'draft',
    name: 'Current draft',
    instructions: profile.instructions,
    formatting: formattingOf(profile),
    fast_processing: profile.fast_processing ?? true,
    created_at_ms: 0,
  };
}

// The pairs to run: versions in list order, each over the samples newest first.
export const comparisonQueue = (versions: PromptVersion[], samples: Sample[]) => versions.flatMap((v) => samples.map((s) => ({ version: v, sample: s })));

export function PromptVersionComparison({
  profile,
  onClose,
  onUse,
  onSaveVersion,
}: {
  profile: EditableProfile;
  onClose: () => void;
  onUse: (version: PromptVersion) => void;
  onSaveVersion: (version: PromptVersion) => void;
}) {
  const versions = [draftVersion(profile), ...(profile.prompt_versions ?? [])];
  const [chosen, setChosen] = useState<string[]>(() => versions.slice(0, 2).map((v) => v.id));
  const [count, setCount] = useState<number>(5);
  const [samples, setSamples] = useState<Sample[] | null>(null);
  const [results, setResults] = useState<PreviewResult[]>([]);
  const [remaining, setRemaining] = useState(0);
  const [error, setError] = useState('');
  const [name, setName] = useState('');
  const [openSample, setOpenSample] = useState<string | null>(null);
  const open = useRef(true);
  useEffect(() => {
    readSamples().then(
      (s) => open.current && setSamples(s),
      () => {
        if (!open.current) return;
        setSamples([]);
        setError('Saved transcripts could not be read, so there is nothing to compare against.');
      },
    );
    return () => {
      open.current = false;
    };
  }, []);

  const tested = (samples ?? []).slice(0, count);
  const chosenVersions = versions.filter((v) => chosen.includes(v.id));
  const running = remaining > 0;

  const run = async () => {
    setError('');
    setResults([]);
    const queue = comparisonQueue(chosenVersions, tested);
    setRemaining(queue.length);
    const gathered: PreviewResult[] = [];
    const worker = async () => {
      for (let next = queue.shift(); next && open.current; next = queue.shift()) {
        const { version, sample } = next;
        const overlaid = {
          ...profile,
          instructions: version.instructions,
          formatting: version.formatting,
          fast_processing: version.fast_processing,
          process_while_speaking: false,
        };
        try {
          const answer = await ModesApi.preview(overlaid, '', { application: '', selected_text: '', clipboard: '' }, sample.job);
          gathered.push({
            version: version.id,
            job: sample.job,
            ms: answer.diagnostics?.processing_ms ?? 0,
            text: answer.text,
            input: answer.input_text,
            score: scorePreview(answer.input_text, answer.text),
          });
        } catch (e) {
          if (open.current) setError(failureText(e, 'A preview failed.'));
        }
        if (!open.current) return;
        setResults([...gathered]);
        setRemaining((n) => n - 1);
      }
    };
    await Promise.all(Array.from({ length: Math.min(2, queue.length) }, worker));
    if (open.current) setRemaining(0);
  };

  const saveVersion = () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    const version: PromptVersion = { ...draftVersion(profile), id: crypto.randomUUID(), name: trimmed, created_at_ms: Date.now() };
    onSaveVersion(version);
    setChosen((c) => [...c, version.id]);
    setName('');
  };

  const savedCount = (profile.prompt_versions ?? []).length;
  const resultSamples = tested.filter((s) => results.some((r) => r.job === s.job));

  return (
    <Dialog title="Compare prompt versions" className="compare-dialog" onClose={onClose}>
      <p className="settings-note">
        Runs each version over your own recent dictations through this mode’s model, and scores what came back against the transcript it came from. Nothing
        changes until you choose a version. Each run is a paid request to your provider.
      </p>
      <fieldset disabled={running}>
        <legend>Versions to compare</legend>
        {versions.map((v) => (
          <label key={v.id} className="inline">
            <input
              type="checkbox"
              checked={chosen.includes(v.id)}
              onChange={(e) => setChosen((c) => (e.target.checked ? [...c, v.id] : c.filter((id) => id !== v.id)))}
            />{' '}
            {v.name}{' '}
            <small>
              {v.formatting.rewrite} · {v.fast_processing ? 'fast' : 'balanced'} · {v.instructions.length} characters
            </small>
          </label>
        ))}
        <label className="inline">
          Dictations to test{' '}
          <select className="field" value={count} onChange={(e) => setCount(Number(e.target.value))}>
            {sampleCounts.map((n) => (
              <option key={n} value={n}>
                Last {n}
              </option>
            ))}
          </select>
        </label>
      </fieldset>
      <p className="settings-note" role="status">
        {samples === null
          ? 'Reading your saved transcripts…'
          : `${tested.length} of your ${samples.length} saved transcripts, newest first. ${chosenVersions.length * tested.length} requests.`}
      </p>
      {error && (
        <p className="settings-note alert" role="alert">
          {error}
        </p>
      )}
      <div>
        <button type="button" className="button primary" disabled={running || chosenVersions.length === 0 || tested.length === 0} onClick={() => void run()}>
          {running ? `Running… ${results.length} of ${results.length + remaining}` : 'Run comparison'}
        </button>
      </div>
      {results.length > 0 && (
        <>
          <table>
            <thead>
              <tr>
                <th>Version</th>
                <th>Typical</th>
                <th>Words lost</th>
                <th>Dropped</th>
                <th>Fillers left</th>
                <th>
                  <span className="sr-only">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {chosenVersions.map((v) => {
                const s = summarise(results.filter((r) => r.version === v.id));
                if (!s) return null;
                return (
                  <tr key={v.id}>
                    <td>
                      {v.name} <small>{s.edits} edits</small>
                    </td>
                    <td>{(s.typicalMs / 1000).toFixed(2)} s</td>
                    <td>{(s.typicalLost * 100).toFixed(1)}%</td>
                    <td>
                      {s.dropped}
                      {s.language > 0 && ` · ${s.language} language`}
                    </td>
                    <td>{s.leftovers}</td>
                    <td>
                      {v.id !== 'draft' && (
                        <button type="button" className="link" onClick={() => onUse(v)}>
                          Use this version
                        </button>
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          <p className="settings-note">
            Words lost counts meaningful words from the transcript that the result does not have; some of that is filler removal doing its job. Dropped counts
            results that lost a question or most of their last sentence. Fillers left counts “um” and repeated words still in the result.
          </p>
          {resultSamples.map((s) => {
            const own = results.filter((r) => r.job === s.job);
            return (
              <details
                key={s.job}
                open={openSample === s.job}
                onToggle={(e) => {
                  const isOpen = (e.currentTarget as HTMLDetailsElement).open;
                  setOpenSample((was) => (isOpen ? s.job : was === s.job ? null : was));
                }}
              >
                <summary>
                  {new Date(s.at).toLocaleString()} {own[0].input.slice(0, 60)}…
                </summary>
                <p className="mode-pre" dir={textDirection(own[0].input)}>
                  {own[0].input}
                </p>
                {own.map((r) => (
                  <div key={r.version}>
                    <strong>
                      {versions.find((v) => v.id === r.version)?.name} · {(r.ms / 1000).toFixed(2)} s · {Math.round(r.score.lost * 100)}% lost
                      {r.score.lostQuestion && ' · lost a question'}
                      {r.score.lostEnding && ' · lost the ending'}
                    </strong>
                    <p dir={textDirection(r.text)}>{r.text}</p>
                  </div>
                ))}
              </details>
            );
          })}
        </>
      )}
      <form
        className="mode-links"
        onSubmit={(e) => {
          e.preventDefault();
          saveVersion();
        }}
      >
        <label className="inline">
          Save the current draft as a version{' '}
          <input
            className="field"
            aria-label="Version name"
            maxLength={80}
            placeholder="Keeps every question"
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <button type="submit" className="button small" disabled={name.trim() === '' || savedCount >= maxPromptVersions}>
          Save version
        </button>
      </form>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Done
        </button>
      </div>
    </Dialog>
  );
}
