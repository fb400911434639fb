// The custom text models list as the dialog edits it: the form, which hosts a model may use, and
// the entry a form saves.
import { providerLabel } from '../ui/format';
import type { CloudProvider, CustomModel } from '../replies';

export type { CloudProvider, CustomModel, HostEntry } from '../replies';
export type Routing = 'any' | 'only' | 'avoid';

export const cloudTextProviders: [CloudProvider, string][] = (['openai', 'gemini', 'grok', 'openrouter'] as const).map((id) => [id, providerLabel(id)]);
export const reasoningLevels = ['provider_default', 'off', 'minimal', 'low', 'medium', 'high'] as const;
export const modelPlaceholders: Record<CloudProvider, string> = {
  openai: 'gpt-5.6-terra',
  gemini: 'gemini-3.5-flash-lite',
  grok: 'grok-4.20',
  openrouter: 'publisher/model',
};

// The model being edited, or null for a new one.
export interface ModelForm extends CustomModel {
  editing: CustomModel | null;
}

export const asCloudProvider = (p: string | undefined): CloudProvider => (cloudTextProviders.some(([id]) => id === p) ? (p as CloudProvider) : 'openai');

export const blankForm = (provider: CloudProvider): ModelForm => ({
  editing: null,
  provider,
  model: '',
  fast: 'provider_default',
  balanced: 'provider_default',
  only_hosts: [],
  ignore_hosts: [],
});

export const formFrom = (m: CustomModel): ModelForm => ({
  editing: m,
  provider: m.provider,
  model: m.model,
  fast: m.fast,
  balanced: m.balanced,
  only_hosts: [...m.only_hosts],
  ignore_hosts: [...m.ignore_hosts],
});

export const routingOf = (m: { only_hosts: string[]; ignore_hosts: string[] }): Routing =>
  m.only_hosts.length > 0 ? 'only' : m.ignore_hosts.length > 0 ? 'avoid' : 'any';

export function hostSummary(m: { only_hosts: string[]; ignore_hosts: string[] }): string {
  if (m.only_hosts.length > 0) return ` · only ${m.only_hosts.join(', ')}`;
  if (m.ignore_hosts.length > 0) return ` · avoiding ${m.ignore_hosts.join(', ')}`;
  return '';
}

export const hostsApply = (form: { provider: string; model: string }) => form.provider === 'openrouter' && form.model.includes('/');

export const sameModel = (a: { provider: string; model: string }, b: { provider: string; model: string }) => a.provider === b.provider && a.model === b.model;

export function entryOf(form: ModelForm): CustomModel {
  const hosts = hostsApply(form);
  return {
    provider: form.provider,
    model: form.model.trim(),
    fast: form.fast,
    balanced: form.balanced,
    only_hosts: hosts ? [...form.only_hosts] : [],
    ignore_hosts: hosts ? [...form.ignore_hosts] : [],
  };
}

// The list after saving the form: an edited model keeps its place, a new one goes last.
export function listWith(list: CustomModel[], form: ModelForm): CustomModel[] {
  const entry = entryOf(form);
  const editing = form.editing;
  return editing ? list.map((m) => (sameModel(m, editing) ? entry : m)) : [...list, entry];
}

// The form's host lists for a routing and the ticked tags.
export const hostLists = (routing: Routing, tags: string[]) => ({
  only_hosts: routing === 'only' ? [...tags] : [],
  ignore_hosts: routing === 'avoid' ? [...tags] : [],
});
