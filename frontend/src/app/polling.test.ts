import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { PollingScheduler } from './polling';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => vi.useRealTimers());

/** A callback whose run the test finishes by hand. */
function gate() {
  let open: () => void = () => {};
  const calls: number[] = [];
  const callback = vi.fn(
    () =>
      new Promise<void>((resolve) => {
        calls.push(Date.now());
        open = resolve;
      }),
  );
  return { callback, finish: () => open(), calls };
}

describe('PollingScheduler', () => {
  it('stays paused until every pause is released, a release counting once', () => {
    const scheduler = new PollingScheduler();
    const first = scheduler.pause();
    const second = scheduler.pause();
    first();
    first();
    expect(scheduler.isPausedNow()).toBe(true);
    expect(get(scheduler.isPaused)).toBe(true);
    second();
    expect(scheduler.isPausedNow()).toBe(false);
    expect(get(scheduler.isPaused)).toBe(false);
  });

  it('skips the ticks that fall into a run still going, and runs at the first tick after it', async () => {
    const scheduler = new PollingScheduler();
    const slow = gate();
    scheduler.register(slow.callback);
    scheduler.start();
    await vi.advanceTimersByTimeAsync(2000);
    expect(get(scheduler.isPolling)).toBe(true);
    await vi.advanceTimersByTimeAsync(4500); // ticks at 4,000 and 6,000 fall into the run
    expect(slow.callback).toHaveBeenCalledTimes(1);
    slow.finish();
    await vi.advanceTimersByTimeAsync(0);
    expect(get(scheduler.isPolling)).toBe(false);
    await vi.advanceTimersByTimeAsync(1500);
    expect(slow.calls).toEqual([2000, 8000]);
    scheduler.stop();
  });

  it('stops a run before its next callback when a pause is taken during the first', async () => {
    const scheduler = new PollingScheduler();
    const first = gate();
    const second = vi.fn();
    scheduler.register(first.callback);
    scheduler.register(second);
    const run = scheduler.pollNow();
    const release = scheduler.pause();
    first.finish();
    await run;
    expect(second).not.toHaveBeenCalled();
    release();
    const next = scheduler.pollNow();
    first.finish();
    await next;
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('arms one timer when started twice, and a new interval takes effect at once', async () => {
    const scheduler = new PollingScheduler();
    const callback = vi.fn();
    scheduler.register(callback);
    scheduler.start();
    scheduler.start();
    await vi.advanceTimersByTimeAsync(2000);
    expect(callback).toHaveBeenCalledTimes(1);
    scheduler.setConfig({ interval: 500 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(callback).toHaveBeenCalledTimes(3);
    scheduler.stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(callback).toHaveBeenCalledTimes(3);
  });

  it('does not arm a timer while disabled; an unregistered callback no longer runs', async () => {
    const scheduler = new PollingScheduler();
    const callback = vi.fn();
    const unregister = scheduler.register(callback);
    scheduler.setConfig({ enabled: false });
    scheduler.start();
    await vi.advanceTimersByTimeAsync(4000);
    expect(callback).not.toHaveBeenCalled();
    unregister();
    await scheduler.pollNow();
    expect(callback).not.toHaveBeenCalled();
  });

  it('a throwing callback skips the rest of its run: a tick reports it, pollNow rejects with it', async () => {
    const reported: unknown[] = [];
    const scheduler = new PollingScheduler((error) => reported.push(error));
    const later = vi.fn();
    scheduler.register(() => Promise.reject('disk gone'));
    scheduler.register(later);
    scheduler.start();
    await vi.advanceTimersByTimeAsync(4000);
    expect(reported).toEqual(['disk gone', 'disk gone']);
    expect(later).not.toHaveBeenCalled();
    expect(get(scheduler.isPolling)).toBe(false);
    await expect(scheduler.pollNow()).rejects.toBe('disk gone');
    scheduler.stop();
  });

  it('withPause holds a pause for the action and releases it also when the action fails', async () => {
    const scheduler = new PollingScheduler();
    await expect(
      scheduler.withPause(async () => {
        expect(scheduler.isPausedNow()).toBe(true);
        throw new Error('rename failed');
      }),
    ).rejects.toThrow('rename failed');
    expect(scheduler.isPausedNow()).toBe(false);
    await expect(scheduler.withPause(() => 7)).resolves.toBe(7);
  });
});
