/**
 * A writable store for values that change thousands of times in a row (the
 * per-file progress of a document scan or of the semantic index): `setSoon`
 * takes the new value at once, so `get()` and new subscribers see it, and
 * tells the current subscribers once per `PUBLISH_INTERVAL_MS` at most. With
 * it the owner may change one set in place per file and hand out the same
 * set again, instead of copying tens of thousands of paths per file, and the
 * readers that walk the whole set do so a few times a second rather than
 * once per file.
 *
 * `set` and `update` tell the subscribers at once, as a plain writable does.
 */
import { writable, type Subscriber, type Unsubscriber, type Writable } from 'svelte/store';

export const PUBLISH_INTERVAL_MS = 100;

export interface BatchedWritable<T> extends Writable<T> {
  /** The value now, without subscribing (and without telling anyone). */
  peek(): T;
  /** Takes `value` now; the subscribers hear of it within `PUBLISH_INTERVAL_MS`. */
  setSoon(value: T): void;
}

export function batchedWritable<T>(initial: T): BatchedWritable<T> {
  const inner = writable(initial);
  let current = initial;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const publish = () => {
    timer = null;
    inner.set(current);
  };
  const set = (value: T) => {
    cancel();
    current = value;
    inner.set(value);
  };

  return {
    subscribe(run: Subscriber<T>, invalidate?: () => void): Unsubscriber {
      // A new subscriber and the ones before it hear the same value.
      if (timer !== null) {
        cancel();
        publish();
      }
      return inner.subscribe(run, invalidate);
    },
    set,
    update: (change) => set(change(current)),
    peek: () => current,
    setSoon(value: T) {
      current = value;
      if (timer === null) timer = setTimeout(publish, PUBLISH_INTERVAL_MS);
    },
  };
}
