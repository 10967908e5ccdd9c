import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { render, screen } from '@testing-library/svelte';
import { toasts } from '../toasts';
import { fakeHost } from '../testing/fakeHost';
import { buildErrorReport, copyErrorReport } from './report';
import { handleUnhandledRejection, installGlobalHandlers, reportUnexpectedError } from './reporter';
import Thrower from './testing/Thrower.svelte';

const shown = () => get(toasts).map(({ title, subtitle }) => [title, subtitle]);

describe('reportUnexpectedError', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // The toast module is loaded on demand: let that load settle.
  const settle = () => vi.advanceTimersByTimeAsync(0);

  it('five errors within a second: three toasts and the summary; a sixth shows nothing', async () => {
    for (let i = 1; i <= 5; i++) {
      reportUnexpectedError(`error ${i}`);
      await vi.advanceTimersByTimeAsync(200);
    }
    reportUnexpectedError('error 6');
    await settle();
    expect(shown()).toEqual([
      ['Unexpected error', 'error 1'],
      ['Unexpected error', 'error 2'],
      ['Unexpected error', 'error 3'],
      ['Multiple errors occurred', 'Reload the app if something seems wrong'],
    ]);
    expect(get(toasts).map((toast) => [toast.type, toast.duration])).toEqual([
      ['error', 6000],
      ['error', 6000],
      ['error', 6000],
      ['error', 8000],
    ]);
  });

  it('errors at 0, 1, 2 and 5.5 s give four toasts: the window does not slide', async () => {
    for (const at of [0, 1000, 1000, 3500]) {
      await vi.advanceTimersByTimeAsync(at);
      reportUnexpectedError(`at ${at}`);
    }
    await settle();
    expect(shown().filter(([title]) => title === 'Unexpected error')).toHaveLength(4);
  });

  it('the global handlers report a rejection by its text or its message, and an uncaught error by its message', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    installGlobalHandlers();
    handleUnhandledRejection('read failed');
    window.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: new Error('boom') }));
    window.onerror?.('Uncaught Error: parse', 'app.js', 1, 1, new Error('parse'));
    await settle();
    expect(shown().map(([, subtitle]) => subtitle)).toEqual(['read failed', 'boom', 'parse']);
    expect(console.error).toHaveBeenCalledWith('Unhandled rejection:', 'read failed');
  });

  it("the resize observer's two notices are ignored; any other error is reported", async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    installGlobalHandlers();
    const errors: [string, Error | undefined][] = [
      ['ResizeObserver loop completed with undelivered notifications.', undefined],
      ['ResizeObserver loop limit exceeded', undefined],
      ['Uncaught TypeError: x is undefined', new TypeError('x is undefined')],
    ];
    for (const [message, error] of errors) window.onerror?.(message, 'app.js', 1, 1, error);
    await settle();
    expect(shown()).toEqual([['Unexpected error', 'x is undefined']]);
    expect(console.error).toHaveBeenCalledTimes(1);
  });
});

describe('error report', () => {
  it('for a thrown text: exact lines, "unknown" version while the call fails, then the version once asked', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2025-01-31T09:15:02.123Z'));
    fakeHost.setPlatform('Linux x86_64');
    expect(await buildErrorReport('store exploded')).toBe(
      [
        'Tuvek Error Report',
        '==================',
        'Timestamp: 2025-01-31T09:15:02.123Z',
        'App Version: unknown',
        'Platform: Linux x86_64',
        '',
        'Error: store exploded',
        '',
        'Stack Trace:',
        'No stack trace available',
      ].join('\n'),
    );
    fakeHost.handle('get_app_version', '1.0.5');
    expect(await buildErrorReport('x')).toContain('App Version: 1.0.5');
    fakeHost.fail('get_app_version', 'gone');
    expect(await buildErrorReport('x')).toContain('App Version: 1.0.5');
    expect(fakeHost.argsOf('get_app_version')).toHaveLength(2);
    vi.useRealTimers();
  });

  it('copies the report, and says false when the clipboard refuses', async () => {
    const error = new Error('bad');
    expect(await copyErrorReport(error)).toBe(true);
    expect(fakeHost.clipboard[0]).toContain(`Error: bad\n\nStack Trace:\n${error.stack}`);
    fakeHost.clipboardFails = true;
    expect(await copyErrorReport(error)).toBe(false);
  });
});

describe('ErrorBoundary', () => {
  it.each([
    ['panel', 'Proposals', 'Proposals panel encountered an error'],
    ['panel', undefined, 'Panel encountered an error'],
  ])('a %s boundary named %s says "%s" and offers Retry', async (level, panelName, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(Thrower, { level, panelName, message: 'render failed' });
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
    expect(screen.queryByText('render failed')).toBeNull();
  });

  it('the view fallback shows the message; Retry re-creates the part; Copy shows "Copied!"', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const state = { fail: true };
    render(Thrower, { level: 'content', message: 'view broke', state });
    expect(await screen.findByText('This view encountered an error')).toBeTruthy();
    expect(screen.getByText('view broke')).toBeTruthy();
    screen.getByRole('button', { name: 'Copy Error Details' }).click();
    expect(await screen.findByText('Copied!')).toBeTruthy();
    state.fail = false;
    screen.getByRole('button', { name: 'Retry' }).click();
    expect(await screen.findByText('content is fine')).toBeTruthy();
  });

  it('the app fallback offers a reload and no Retry', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(Thrower, { level: 'app', message: 'root broke' });
    expect(await screen.findByText('Something went wrong')).toBeTruthy();
    expect(screen.getByText('An unexpected error occurred. Reload to recover.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Reload App' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
  });
});
