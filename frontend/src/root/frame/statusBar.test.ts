import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { fakeHost, flushPromises } from '../../app/testing/fakeHost';
import { mcpStatus } from '../../proposals/connection/mcpStatus';
import { textCacheStore, type TextCacheState } from '../../documents/textCache';
import {
  semanticActiveFile,
  semanticActiveFileStartTime,
  semanticIndexError,
  semanticIndexProgress,
  semanticIndexStatus,
  type SemanticStatus,
} from '../../search/semanticIndexService';
import { leftStatus, shortenFileName, type LeftStatus } from './statusBar';
import StatusBar from './StatusBar.svelte';

const scan = (change: Partial<TextCacheState> = {}): TextCacheState => ({
  status: 'done',
  total: 0,
  completed: 0,
  failed: [],
  completedPaths: new Set(),
  ...change,
});
const failed = [{ relPath: 'papers/broken.pdf', error: 'Not a PDF' }];
const text = (status: LeftStatus) =>
  status === null ? '' : [status.text, 'detail' in status ? status.detail : '', 'count' in status ? status.count : ''].filter(Boolean).join(' ');

afterEach(() => vi.useRealTimers());

describe('status bar', () => {
  it('the left group and the failure badge in every case of the stores', () => {
    const forty = 'abcdefghijklmnopqrstuvwxyz0123456789.pdf';
    const cases: [string, TextCacheState, SemanticStatus, [number, number], string | null, string][] = [
      ['scan before its paths', scan({ status: 'scanning' }), 'indexing', [0, 0], null, 'Scanning for documents...'],
      [
        'scan: 3 of 10 done, one of them failed',
        scan({ status: 'scanning', total: 10, completed: 2, failed, completedPaths: new Set(['a', 'b', 'papers/broken.pdf']) }),
        'idle',
        [0, 0],
        null,
        'Preparing files for AI... (extracting 3/10)',
      ],
      ['indexing without a total', scan(), 'indexing', [0, 0], null, 'Preparing files for AI...'],
      ['indexing 4 of 12, file not named yet', scan(), 'indexing', [4, 12], null, 'Preparing files for AI... (4 of 12)'],
      [
        'indexing 4 of 12, file named',
        scan(),
        'indexing',
        [4, 12],
        `docs/${forty}`,
        'Preparing files for AI... analyzing "abcdefghijklmno…z0123456789.pdf" (4 of 12)',
      ],
      ['index error, no failed documents', scan(), 'error', [0, 0], null, 'Indexing error'],
      ['idle with one failure', scan({ total: 10, completed: 9, failed }), 'idle', [10, 10], null, '9/10 files ready for AI'],
      ['idle, all fine', scan({ total: 10, completed: 10 }), 'idle', [10, 10], null, ''],
      ['not available', scan({ total: 10, completed: 9, failed }), 'not_available', [0, 0], null, ''],
    ];
    for (const [name, state, status, [current, total], namedFile, expected] of cases) {
      expect(text(leftStatus({ scan: state, status, progress: { current, total }, namedFile })), name).toBe(expected);
    }
    expect(shortenFileName(`docs/${forty}`)).toBe('abcdefghijklmno…z0123456789.pdf');
    expect(shortenFileName('a/short name.md')).toBe('short name.md');
    expect(shortenFileName('trailing/')).toBe('trailing/');
  });

  it('names the file being indexed only after it has run 2 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(100_000);
    semanticIndexStatus.set('indexing');
    semanticIndexProgress.set({ current: 4, total: 12 });
    semanticActiveFile.set('notes/long-running.pdf');
    semanticActiveFileStartTime.set(100_000 - 1500);
    render(StatusBar);
    await flushPromises();
    const left = () => document.querySelector('.status-bar .left')!.textContent!.replace(/\s+/g, ' ').trim();
    expect(left()).toBe('Preparing files for AI... (4 of 12)');
    await vi.advanceTimersByTimeAsync(500);
    expect(left()).toBe('Preparing files for AI... analyzing "long-running.pdf" (4 of 12)');
    // A new file starts the delay again.
    semanticActiveFile.set('next.pdf');
    semanticActiveFileStartTime.set(Date.now());
    await flushPromises();
    expect(left()).toBe('Preparing files for AI... (4 of 12)');
  });

  it('the badge opens the details; the opening press does not close them; Escape and an outside press do', async () => {
    textCacheStore.set(scan({ total: 10, completed: 9, failed }));
    semanticIndexStatus.set('idle');
    semanticIndexProgress.set({ current: 10, total: 10 });
    render(StatusBar);
    await flushPromises();
    const badge = screen.getByTitle('View status details');
    expect(badge.textContent?.trim()).toBe('1');
    await fireEvent.mouseDown(badge);
    await fireEvent.click(badge);
    // The details are loaded the first time they are opened.
    expect(await screen.findByRole('dialog', { name: 'Status Details' })).toBeTruthy();
    expect(screen.getByText('9/10 documents ready')).toBeTruthy();
    expect(screen.getByText('broken.pdf')).toBeTruthy();
    expect(screen.getByTitle('papers/broken.pdf')).toBeTruthy();
    expect(screen.getByText('Not a PDF')).toBeTruthy();
    expect(screen.getByText('10 files indexed')).toBeTruthy();
    await fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();

    await fireEvent.click(badge);
    await new Promise((resolve) => setTimeout(resolve, 0));
    await fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('an index error: "Indexing error" opens the details with the error and "Retry"', async () => {
    semanticIndexStatus.set('error');
    semanticIndexError.set('Model missing');
    render(StatusBar);
    await flushPromises();
    expect(screen.getByTitle('View status details').textContent?.trim()).toBe('1');
    await fireEvent.click(screen.getByRole('button', { name: 'Indexing error' }));
    expect(await screen.findByText('Indexing failed')).toBeTruthy();
    expect(screen.getByText('Model missing')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
    expect(screen.queryByText('Text Extraction')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('"Claude not connected" only without the connect banner; opening its popover closes the details', async () => {
    fakeHost.handle('check_mcp_compatibility', { type: 'NotDetected' });
    await mcpStatus.check();
    semanticIndexStatus.set('error');
    render(StatusBar);
    await flushPromises();
    expect(screen.queryByRole('button', { name: 'Claude not connected' })).toBeNull();
    mcpStatus.dismissOnboarding();
    await flushPromises();
    await fireEvent.click(screen.getByTitle('View status details'));
    expect(await screen.findByRole('dialog', { name: 'Status Details' })).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Claude not connected' }));
    expect(screen.queryByRole('dialog', { name: 'Status Details' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Claude connection details' })).toBeTruthy();
  });
});
