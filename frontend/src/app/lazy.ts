/**
 * Parts of the page that the first screen (the welcome screen, an empty
 * project) does not show: the editors, the viewers, the diff views, the
 * History panel, the proposal review, the settings and the guided tour.
 * Each is a script of its own, embedded in the program like the rest and
 * fetched the first time it is asked for, so the page starts with less to
 * read and run. `Lazy` (components/Lazy.svelte) shows one where it stands.
 */
import type { Component } from 'svelte';

/** Whatever properties the loaded component takes. */
export type AnyProps = Record<string, unknown>;

/** The properties of a component, none for one that takes none (whose type is an index of `never`). */
export type PropsOf<Props extends AnyProps> = string extends keyof Props ? Record<never, never> : Props;

/** A component that takes no properties. */
export type NoProps = Record<string, never>;

export interface LazyComponent<Props extends AnyProps = AnyProps> {
  /** The component once it has been loaded; null before. */
  loaded(): Component<Props> | null;
  /** Loads it (once; a failed load is tried again at the next call). */
  load(): Promise<Component<Props>>;
}

/** A component fetched by `loader` (an `import()` of its module) when it is first shown. */
export function lazyComponent<Props extends AnyProps>(
  loader: () => Promise<{ default: Component<Props> }>,
): LazyComponent<Props> {
  let component: Component<Props> | null = null;
  let pending: Promise<Component<Props>> | null = null;
  return {
    loaded: () => component,
    load() {
      pending ??= loader().then(
        (module) => (component = module.default),
        (error: unknown) => {
          pending = null;
          throw error;
        },
      );
      return pending;
    },
  };
}
