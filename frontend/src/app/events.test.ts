import { describe, expect, it, vi } from 'vitest';
import { emitWindowEvent, onCoreEvent, onWindowEvent } from './events';
import { fakeHost, flushPromises } from './testing/fakeHost';

describe('events', () => {
  it('a core-event stop works at once, even before the shell answered listen', async () => {
    const heard = vi.fn();
    const stop = onCoreEvent('stale-locks-cleaned', heard);
    stop();
    fakeHost.emit('stale-locks-cleaned', ['a']);
    await flushPromises();
    expect(fakeHost.listenerCount('stale-locks-cleaned')).toBe(0);
    expect(heard).not.toHaveBeenCalled();
  });

  it('delivers core events until stopped', async () => {
    const heard = vi.fn();
    const stop = onCoreEvent('text-cache-scan-paths', heard);
    await flushPromises();
    fakeHost.emit('text-cache-scan-paths', ['a.pdf']);
    stop();
    fakeHost.emit('text-cache-scan-paths', ['b.pdf']);
    expect(heard.mock.calls).toEqual([[['a.pdf']]]);
    expect(fakeHost.listenerCount('text-cache-scan-paths')).toBe(0);
  });

  it('window events carry their detail', () => {
    const heard = vi.fn();
    const stop = onWindowEvent('nav-restore-scroll', heard);
    emitWindowEvent('nav-restore-scroll', { scrollPosition: 0.5 });
    stop();
    emitWindowEvent('nav-restore-scroll', { scrollPosition: 1 });
    expect(heard.mock.calls).toEqual([[{ scrollPosition: 0.5 }]]);
  });
});
