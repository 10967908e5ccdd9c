import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { batchedWritable, PUBLISH_INTERVAL_MS } from './batchedStore';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('batched writable', () => {
  it('setSoon: get() and peek() see the value at once, subscribers hear the last value once per interval', () => {
    const store = batchedWritable(0);
    const heard: number[] = [];
    const stop = store.subscribe((value) => heard.push(value));
    for (let k = 1; k <= 5; k++) store.setSoon(k);
    expect([store.peek(), heard]).toEqual([5, [0]]);
    vi.advanceTimersByTime(PUBLISH_INTERVAL_MS - 1);
    expect(heard).toEqual([0]);
    vi.advanceTimersByTime(1);
    expect(heard).toEqual([0, 5]);
    // The same object again is news: a set changed in place is published by handing it out again.
    const paths = new Set(['a']);
    const sets = batchedWritable(paths);
    let calls = 0;
    sets.subscribe(() => (calls += 1));
    paths.add('b');
    sets.setSoon(paths);
    vi.advanceTimersByTime(PUBLISH_INTERVAL_MS);
    expect(calls).toBe(2);
    stop();
  });

  it('set and update publish at once and drop the batched one; a new subscriber first brings the others up to date', () => {
    const store = batchedWritable('start');
    const heard: string[] = [];
    store.subscribe((value) => heard.push(value));
    store.setSoon('soon');
    store.set('now');
    store.update((value) => `${value}!`);
    vi.advanceTimersByTime(PUBLISH_INTERVAL_MS);
    expect(heard).toEqual(['start', 'now', 'now!']);
    store.setSoon('late');
    expect(get(store)).toBe('late');
    expect(heard).toEqual(['start', 'now', 'now!', 'late']);
    vi.advanceTimersByTime(PUBLISH_INTERVAL_MS);
    expect(heard).toHaveLength(4);
  });
});
