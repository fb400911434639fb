// "Custom text models": any model a cloud provider serves, added by its API id, so that every
// mode's text model list offers it. The dialog edits the whole list and sends it back whole.
import { useEffect, useRef, useState } from 'react';
import { failureText } from '../bridge';
import { CustomModelsApi, reasoningLabels } from '../service/apis';
import type { TextModelChoice } from '../service/modeProviders';
import { Dialog, DialogFooter } from '../ui/blocks';
import { useLoaded } from '../ui/loaded';
import { providerLabel } from '../ui/format';
import {
  asCloudProvider,
  blankForm,
  cloudTextProviders,
  formFrom,
  hostLists,
  hostsApply,
  hostSummary,
  listWith,
  modelPlaceholders,
  reasoningLevels,
  routingOf,
  sameModel,
  type CloudProvider,
  type CustomModel,
  type HostEntry,
  type ModelForm,
  type Routing,
} from './customModels';

interface HostState {
  model: string;
  list: HostEntry[] | null;
  error: string;
}

function HostPicker({
  form,
  hosts,
  onNeedHosts,
  onChange,
  disabled,
}: {
  form: ModelForm;
  hosts: HostState | null;
  onNeedHosts: () => void;
  onChange: (lists: { only_hosts: string[]; ignore_hosts: string[] }) => void;
  disabled: boolean;
}) {
  const [open, setOpen] = useState(false);
  const [routing, setRouting] = useState<Routing>(() => routingOf(form));
  const [tags, setTags] = useState<string[]>(() => (routingOf(form) === 'only' ? form.only_hosts : form.ignore_hosts));
  const model = form.model.trim();
  const held = hosts && hosts.model === model ? hosts : null;
  useEffect(() => {
    if (open && !held) onNeedHosts();
  }, [open, held, onNeedHosts]);
  const apply = (r: Routing, t: string[]) => {
    setRouting(r);
    setTags(t);
    onChange(hostLists(r, t));
  };
  const toggle = (tag: string) => apply(routing, tags.includes(tag) ? tags.filter((t) => t !== tag) : [...tags, tag]);
  const summary = routing === 'any' ? 'Any host, fastest first' : routing === 'only' ? `Only ${tags.length} chosen` : `Avoiding ${tags.length}`;
  const listed = held?.list ?? [];
  return (
    <details className="host-picker" open={open} onToggle={(e) => setOpen((e.currentTarget as HTMLDetailsElement).open)}>
      <summary>Hosts {summary}</summary>
      <label>
        Which hosts may serve it
        <select className="field" value={routing} disabled={disabled} onChange={(e) => apply(e.target.value as Routing, e.target.value === 'any' ? [] : tags)}>
          <option value="any">Any host, fastest first</option>
          <option value="only">Only the hosts I choose</option>
          <option value="avoid">Any host except the ones I choose</option>
        </select>
      </label>
      {routing !== 'any' && (
        <>
          {held?.list === null || !held ? <p className="settings-note">Loading hosts…</p> : null}
          {held?.error && (
            <p className="settings-note alert" role="alert">
              {held.error}
            </p>
          )}
          {held?.list && held.list.length === 0 && !held.error && <p className="settings-note">OpenRouter lists no hosts for this model.</p>}
          {listed.map((h) => (
            <label key={h.tag} className="inline">
              <input type="checkbox" checked={tags.includes(h.tag)} disabled={disabled} onChange={() => toggle(h.tag)} /> {h.name} {h.tag}
              {h.quantization && ` · ${h.quantization}`}
              {h.uptime !== null && ` · ${h.uptime.toFixed(1)}% up`}
            </label>
          ))}
          {held?.list &&
            tags
              .filter((t) => !listed.some((h) => h.tag === t))
              .map((t) => (
                <label key={t} className="inline">
                  <input type="checkbox" checked disabled={disabled} onChange={() => toggle(t)} /> {t} no longer listed
                </label>
              ))}
        </>
      )}
      <p className="settings-note">
        Pinning also keeps the quantization steady, which is part of why the same model can answer differently from one dictation to the next.
      </p>
    </details>
  );
}

export function CustomTextModelsDialog({
  choices,
  provider,
  onClose,
  onChanged,
  onOpenKeys,
}: {
  choices: TextModelChoice[];
  provider?: string;
  onClose: () => void;
  onChanged: () => void;
  onOpenKeys?: (provider: string) => void;
}) {
  const { value: list, error: listError, set: setList, reload: retryList } = useLoaded(CustomModelsApi.list);
  const loadError = listError ? failureText(listError, 'Custom models could not be loaded.') : '';
  const [form, setForm] = useState<ModelForm>(() => blankForm(asCloudProvider(provider)));
  const [removing, setRemoving] = useState<CustomModel | null>(null);
  const [busy, setBusy] = useState(false);
  const [hosts, setHosts] = useState<HostState | null>(null);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const open = useRef(true);
  const hostAsk = useRef<string | null>(null);
  useEffect(
    () => () => {
      open.current = false;
    },
    [],
  );

  const keyStored = (p: string) => choices.some((c) => c.selection.provider === p && c.configured);

  const saveList = async (next: CustomModel[], sentence: string): Promise<boolean> => {
    setBusy(true);
    setError('');
    setNotice('');
    try {
      const stored = await CustomModelsApi.save(next);
      if (!open.current) return false;
      setList(stored);
      setNotice(sentence);
      onChanged();
      return true;
    } catch (e) {
      if (open.current) setError(failureText(e, 'Custom models could not be saved.'));
      return false;
    } finally {
      if (open.current) setBusy(false);
    }
  };

  const submit = async () => {
    if (!list || busy || form.model.trim() === '') return;
    const model = form.model.trim();
    const saved = await saveList(listWith(list, form), form.editing ? `${model} saved.` : `${model} added. Choose it in the text model list.`);
    if (saved) setForm(blankForm(form.provider));
  };

  const remove = async (m: CustomModel) => {
    setRemoving(null);
    const saved = await saveList(
      list!.filter((x) => !sameModel(x, m)),
      `${m.model} removed.`,
    );
    if (saved && form.editing && sameModel(form.editing, m)) setForm(blankForm(m.provider));
  };

  const needHosts = () => {
    const model = form.model.trim();
    if (hostAsk.current === model) return;
    hostAsk.current = model;
    setHosts({ model, list: null, error: '' });
    const settle = (next: HostState) => {
      if (!open.current) return;
      setHosts((h) => (h && h.model === model ? next : h));
      if (hostAsk.current === model) hostAsk.current = null;
    };
    CustomModelsApi.hosts(model).then(
      (l) => settle({ model, list: l, error: '' }),
      (e) => settle({ model, list: [], error: failureText(e, 'OpenRouter’s host list could not be read.') }),
    );
  };

  const label = providerLabel(form.provider);
  return (
    <Dialog title="Custom text models" className="custom-models" onClose={onClose}>
      <p className="settings-note">
        Add any model a cloud provider serves, by the ID its API uses. It uses that provider’s key and appears in every mode’s text model list.
      </p>
      {loadError && (
        <p className="settings-note alert" role="alert">
          {loadError}{' '}
          <button type="button" className="link" onClick={retryList}>
            Retry
          </button>
        </p>
      )}
      {!list && !loadError && <p className="settings-note">Loading custom models…</p>}
      {list && (
        <>
          <h3 className="settings-subtitle">Your custom models</h3>
          {list.length === 0 ? (
            <p className="settings-note">No custom models yet.</p>
          ) : (
            <ul aria-label="Your custom models">
              {list.map((m) => (
                <li key={`${m.provider}/${m.model}`} className="custom-model">
                  <strong dir="ltr">{m.model}</strong>
                  <p>
                    {providerLabel(m.provider)} · Fast: {reasoningLabels[m.fast] ?? m.fast} · Balanced: {reasoningLabels[m.balanced] ?? m.balanced}
                    {hostSummary(m)}
                    {!keyStored(m.provider) && ' · key needed'}
                  </p>
                  <button type="button" className="button small" disabled={busy} onClick={() => (setForm(formFrom(m)), setError(''), setNotice(''))}>
                    Edit
                  </button>{' '}
                  <button type="button" className="button small" disabled={busy} onClick={() => setRemoving(m)}>
                    Remove
                  </button>
                  {removing && sameModel(removing, m) && (
                    <div role="group" aria-label={`Confirm removing ${m.model}`}>
                      <p>Remove {m.model}? Modes that use it keep it selected, and their text processing fails until you add it again.</p>
                      <button type="button" className="button small" onClick={() => setRemoving(null)}>
                        Keep model
                      </button>{' '}
                      <button type="button" className="button small danger" onClick={() => void remove(m)}>
                        Remove model
                      </button>
                    </div>
                  )}
                </li>
              ))}
            </ul>
          )}
          <form
            aria-label={form.editing ? `Edit ${form.editing.model}` : 'Add a custom model'}
            onSubmit={(e) => {
              e.preventDefault();
              void submit();
            }}
          >
            <h3 className="settings-subtitle">{form.editing ? `Edit ${form.editing.model}` : 'Add a custom model'}</h3>
            <label>
              Provider
              <select className="field" value={form.provider} disabled={busy} onChange={(e) => setForm({ ...form, provider: e.target.value as CloudProvider })}>
                {cloudTextProviders.map(([id, name]) => (
                  <option key={id} value={id}>
                    {name}
                  </option>
                ))}
              </select>
            </label>
            <label>
              Model ID
              <input
                className="field"
                dir="ltr"
                maxLength={128}
                spellCheck={false}
                autoComplete="off"
                autoCapitalize="off"
                placeholder={modelPlaceholders[form.provider]}
                value={form.model}
                disabled={busy}
                onChange={(e) => setForm({ ...form, model: e.target.value })}
              />
            </label>
            {(['fast', 'balanced'] as const).map((speed) => (
              <label key={speed}>
                {speed === 'fast' ? 'Reasoning when Fast' : 'Reasoning when Balanced'}
                <select className="field" value={form[speed]} disabled={busy} onChange={(e) => setForm({ ...form, [speed]: e.target.value })}>
                  {reasoningLevels.map((l) => (
                    <option key={l} value={l}>
                      {reasoningLabels[l]}
                    </option>
                  ))}
                </select>
              </label>
            ))}
            {hostsApply(form) && (
              <HostPicker
                key={form.editing ? `${form.editing.provider}/${form.editing.model}` : 'new'}
                form={form}
                hosts={hosts}
                disabled={busy}
                onNeedHosts={needHosts}
                onChange={(l) => setForm((f) => ({ ...f, ...l }))}
              />
            )}
            {!keyStored(form.provider) && (
              <p className="settings-note" role="status">
                No {label} key is stored yet. You can add the model now; it works once the key is set in API keys.{' '}
                {onOpenKeys && (
                  <button type="button" className="link" onClick={() => onOpenKeys(form.provider)}>
                    Set up {label} key
                  </button>
                )}
              </p>
            )}
            <p className="settings-note">
              Use the ID exactly as {label}’s API names it{form.provider === 'openrouter' ? ', in the form publisher/model' : ''}. A mode’s Model speed picks
              which reasoning is sent. Provider default sends no reasoning setting, so every model accepts it; a level the model does not support is rejected.
              Try the mode to check speed and formatting.
            </p>
            <DialogFooter
              error={error}
              onCancel={form.editing ? () => (setForm(blankForm(form.provider)), setError('')) : undefined}
              cancelText="Cancel edit"
              disabled={busy}
            >
              <button type="submit" className="button primary" disabled={busy || form.model.trim() === ''}>
                {form.editing ? 'Save model' : 'Add model'}
              </button>
            </DialogFooter>
          </form>
        </>
      )}
      {notice && (
        <p className="settings-note" role="status">
          {notice}
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Done
        </button>
      </div>
    </Dialog>
  );
}
