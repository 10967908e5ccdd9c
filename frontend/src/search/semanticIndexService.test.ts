import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { PUBLISH_INTERVAL_MS } from '../app/batchedStore';
import { folderProcessingCounts } from '../workspace/processing';
import type { SemanticIndexStatusReply } from '../app/host';
import {
  initSemanticIndex,
  mapSemanticStatus,
  queueSemanticUpdate,
  removeSemanticPendingPath,
  resetSemanticIndex,
  semanticActiveFile,
  semanticActiveFileStartTime,
  semanticIndexedPaths,
  semanticIndexError,
  semanticIndexProgress,
  semanticIndexStatus,
  semanticPendingPaths,
} from './semanticIndexService';

const reply = (status: string, current = 0, total = 0, error: string | null = null): SemanticIndexStatusReply => ({
  status,
  progress_current: current,
  progress_total: total,
  error,
});

/** The core's side: the model is there, the rebuild starts, the status answers `status`. */
function serveCore(status: SemanticIndexStatusReply = reply('Idle', 3, 3)) {
  fakeHost.handle('ensure_model_available', null);
  fakeHost.handle('rebuild_semantic_index', null);
  fakeHost.handle('update_semantic_index', null);
  fakeHost.handle('get_semantic_index_status', status);
  fakeHost.handle('scan_and_cache_pdf_text', 0);
  fakeHost.handle('scan_semantic_changes', []);
}

/** Initialises and lets the first poll answer: the service is then idle. */
async function startIdle() {
  serveCore();
  await initSemanticIndex();
  await vi.advanceTimersByTimeAsync(500);
  expect(get(semanticIndexStatus)).toBe('idle');
}

const updates = () => fakeHost.argsOf('update_semantic_index').map((args) => (args as { changedFiles: string[] }).changedFiles);
const pending = () => [...get(semanticPendingPaths)].sort();

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});

afterEach(() => {
  resetSemanticIndex();
  vi.useRealTimers();
});

describe('initialisation', () => {
  it('a save before it is dropped when it starts; one during ensure_model_available is drained after the rebuild command', async () => {
    serveCore(reply('Indexing', 0, 2));
    queueSemanticUpdate(['early.md']);
    const model = fakeHost.defer('ensure_model_available');
    const started = initSemanticIndex();
    queueSemanticUpdate(['during.md']);
    model.resolve(null);
    await started;
    expect(console.log).toHaveBeenCalledWith('Semantic: drained 1 file(s) from pendingInitFiles (immediate)');
    await vi.advanceTimersByTimeAsync(2000);
    expect(updates()).toEqual([['during.md']]);
  });

  it('polls only once rebuild_semantic_index returned, every 500 ms while indexing, and stops at the first other answer', async () => {
    serveCore(reply('NotAvailable'));
    const rebuild = fakeHost.defer('rebuild_semantic_index');
    const started = initSemanticIndex();
    await vi.advanceTimersByTimeAsync(2000);
    expect(fakeHost.argsOf('get_semantic_index_status')).toHaveLength(0);
    expect(get(semanticIndexStatus)).toBe('indexing');
    fakeHost.handle('get_semantic_index_status', reply('Indexing', 1, 3));
    rebuild.resolve(null);
    await started;
    await vi.advanceTimersByTimeAsync(1000);
    expect(fakeHost.argsOf('get_semantic_index_status')).toHaveLength(2);
    expect(get(semanticIndexProgress)).toEqual({ current: 1, total: 3 });
    fakeHost.handle('get_semantic_index_status', reply('Error', 2, 3, 'Embedding failed'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(fakeHost.argsOf('get_semantic_index_status')).toHaveLength(3);
    expect([get(semanticIndexStatus), get(semanticIndexError)]).toEqual(['error', 'Embedding failed']);
  });

  it('a failing command ends in "error" with its text, and no change scan starts', async () => {
    serveCore();
    fakeHost.fail('rebuild_semantic_index', 'Model not available. Call ensure_model_available first.');
    await initSemanticIndex();
    expect(get(semanticIndexStatus)).toBe('error');
    expect(get(semanticIndexError)).toBe('Model not available. Call ensure_model_available first.');
    expect(console.error).toHaveBeenCalledWith(
      'Semantic search initialization failed:',
      'Model not available. Call ensure_model_available first.',
    );
    await vi.advanceTimersByTimeAsync(130_000);
    expect(fakeHost.argsOf('scan_semantic_changes')).toHaveLength(0);
  });

  it.each([
    ['Idle', 'idle'],
    ['Indexing', 'indexing'],
    ['Error', 'error'],
    ['NotAvailable', 'not_available'],
    ['Paused', 'not_available'],
  ])('status %s shows as %s', (status, shown) => {
    expect(mapSemanticStatus(status)).toBe(shown);
  });
});

describe('queued updates', () => {
  it('two saves 30 s apart: one update 45 s after the second, with both paths', async () => {
    await startIdle();
    queueSemanticUpdate(['a.md']);
    await vi.advanceTimersByTimeAsync(30_000);
    queueSemanticUpdate(['b.md']);
    await vi.advanceTimersByTimeAsync(44_999);
    expect(updates()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(updates()).toEqual([['a.md', 'b.md']]);
  });

  it('a structural change then a save within 2 s: one update 2 s after the save', async () => {
    await startIdle();
    queueSemanticUpdate(['moved.md'], 'structural');
    await vi.advanceTimersByTimeAsync(1500);
    queueSemanticUpdate(['saved.md']);
    await vi.advanceTimersByTimeAsync(1999);
    expect(updates()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(updates()).toEqual([['moved.md', 'saved.md']]);
    queueSemanticUpdate(['next.md']);
    await vi.advanceTimersByTimeAsync(2000);
    expect(updates()).toHaveLength(1);
  });

  it('a fired update shows indexing: its paths leave the indexed set and wait; hot-queued paths leave as they are indexed', async () => {
    await startIdle();
    fakeHost.emit('semantic-file-indexed', 'a.md');
    expect([...get(semanticIndexedPaths)]).toEqual(['a.md']);
    fakeHost.handle('get_semantic_index_status', reply('Indexing', 0, 2));
    queueSemanticUpdate(['a.md'], 'bulk');
    await vi.advanceTimersByTimeAsync(5000);
    expect(get(semanticIndexStatus)).toBe('indexing');
    expect([...get(semanticIndexedPaths)]).toEqual([]);
    expect(pending()).toEqual(['a.md']);
    fakeHost.emit('semantic-hot-enqueued', ['b.md', 'c.md']);
    expect(pending()).toEqual(['a.md', 'b.md', 'c.md']);
    fakeHost.emit('semantic-file-started', 'b.md');
    expect(get(semanticActiveFile)).toBe('b.md');
    expect(get(semanticActiveFileStartTime)).toBe(Date.now());
    fakeHost.emit('semantic-file-indexed', 'b.md');
    expect(pending()).toEqual(['a.md', 'c.md']);
    fakeHost.handle('get_semantic_index_status', reply('Idle', 3, 3));
    await vi.advanceTimersByTimeAsync(500);
    expect(pending()).toEqual([]);
    expect(get(semanticActiveFile)).toBeNull();
  });

  it('indexed files: one set each, changed in place; subscribers and the folder counts hear of a run of files once', async () => {
    serveCore(reply('Indexing', 0, 4));
    await initSemanticIndex();
    const indexedSet = get(semanticIndexedPaths);
    let published = 0;
    const stopIndexed = semanticIndexedPaths.subscribe(() => (published += 1));
    let counts = new Map<string, number>();
    const stopCounts = folderProcessingCounts.subscribe((shown) => (counts = shown));
    fakeHost.emit('semantic-scan-paths', ['a/b/1.md', 'a/b/2.md', 'a/3.md', 'c/4.md']);
    expect(counts).toEqual(new Map([['a', 3], ['a/b', 2], ['c', 1]]));
    published = 0;
    for (const path of ['a/b/1.md', 'a/3.md', 'c/4.md']) fakeHost.emit('semantic-file-indexed', path);
    fakeHost.emit('semantic-hot-enqueued', ['d/5.md']);
    expect(published).toBe(0);
    await vi.advanceTimersByTimeAsync(PUBLISH_INTERVAL_MS);
    expect(published).toBe(1);
    expect(counts).toEqual(new Map([['a', 1], ['a/b', 1], ['d', 1]]));
    expect([...get(semanticIndexedPaths)]).toEqual(['a/b/1.md', 'a/3.md', 'c/4.md']);
    expect(get(semanticIndexedPaths)).toBe(indexedSet);
    expect(pending()).toEqual(['a/b/2.md', 'd/5.md']);
    removeSemanticPendingPath('a', true);
    expect(counts).toEqual(new Map([['d', 1]]));
    stopIndexed();
    stopCounts();
  });

  it('a refused update shows "error" with its text and empties the waiting set', async () => {
    await startIdle();
    fakeHost.fail('update_semantic_index', 'Model not available');
    queueSemanticUpdate(['a.md'], 'structural');
    await vi.advanceTimersByTimeAsync(2000);
    expect([get(semanticIndexStatus), get(semanticIndexError), pending()]).toEqual(['error', 'Model not available', []]);
  });

  it('the verification 10 s after an update: an empty scan queues nothing; a non-empty one queues a structural update and another verification', async () => {
    await startIdle();
    queueSemanticUpdate(['a.md'], 'structural');
    await vi.advanceTimersByTimeAsync(2000 + 500);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fakeHost.names().filter((name) => name.startsWith('scan_'))).toEqual([
      'scan_and_cache_pdf_text',
      'scan_semantic_changes',
    ]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(updates()).toHaveLength(1);

    fakeHost.handle('scan_semantic_changes', ['outside.md']);
    queueSemanticUpdate(['b.md'], 'structural');
    await vi.advanceTimersByTimeAsync(2000 + 10_000);
    fakeHost.handle('scan_semantic_changes', []);
    await vi.advanceTimersByTimeAsync(2000);
    expect(updates()).toEqual([['a.md'], ['b.md'], ['outside.md']]);
    expect(console.log).toHaveBeenCalledWith('Semantic verification scan: 1 file(s) need re-indexing', ['outside.md']);
    const scans = fakeHost.argsOf('scan_semantic_changes').length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fakeHost.argsOf('scan_semantic_changes')).toHaveLength(scans + 1);
  });

  it('the two-minute scan runs only while idle and queues what changed outside', async () => {
    await startIdle();
    fakeHost.handle('scan_semantic_changes', ['edited-elsewhere.md']);
    fakeHost.fail('scan_and_cache_pdf_text', 'Command scan_and_cache_pdf_text not found');
    await vi.advanceTimersByTimeAsync(120_000);
    expect(console.log).toHaveBeenCalledWith('Semantic sync scan: 1 file(s) changed externally', ['edited-elsewhere.md']);
    fakeHost.handle('scan_semantic_changes', []);
    await vi.advanceTimersByTimeAsync(2000 + 500 + 10_000);
    expect(updates()).toEqual([['edited-elsewhere.md']]);
    semanticIndexStatus.set('indexing');
    const scans = fakeHost.argsOf('scan_semantic_changes').length;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(fakeHost.argsOf('scan_semantic_changes')).toHaveLength(scans);
  });

  it('a deleted file or folder leaves the waiting set', () => {
    semanticPendingPaths.set(new Set(['docs/a.md', 'docs/sub/b.md', 'docs2/c.md', 'docs']));
    removeSemanticPendingPath('docs', true);
    expect(pending()).toEqual(['docs2/c.md']);
    removeSemanticPendingPath('docs2/c.md', false);
    expect(pending()).toEqual([]);
  });
});

describe('reset', () => {
  it('during indexing: every store back to its start, later events unheard, no timer left', async () => {
    serveCore(reply('Indexing', 1, 4));
    await initSemanticIndex();
    await vi.advanceTimersByTimeAsync(500);
    fakeHost.emit('semantic-scan-paths', ['a.md', 'b.md']);
    fakeHost.emit('semantic-file-started', 'a.md');
    fakeHost.emit('semantic-file-indexed', 'x.md');
    queueSemanticUpdate(['c.md']);
    resetSemanticIndex();
    expect([
      get(semanticIndexStatus),
      get(semanticIndexProgress),
      get(semanticIndexError),
      [...get(semanticIndexedPaths)],
      get(semanticActiveFile),
      get(semanticActiveFileStartTime),
      pending(),
    ]).toEqual(['not_available', { current: 0, total: 0 }, null, [], null, null, []]);
    fakeHost.emit('semantic-scan-paths', ['late.md']);
    fakeHost.emit('semantic-file-indexed', 'late.md');
    expect(fakeHost.listenerCount('semantic-file-indexed')).toBe(0);
    const calls = fakeHost.calls.length;
    await vi.advanceTimersByTimeAsync(200_000);
    expect(fakeHost.calls.length).toBe(calls);
    expect(pending()).toEqual([]);
  });

  it('answers that belong to the state before a reset are dropped: a poll reply, and an initialisation in flight', async () => {
    serveCore(reply('Indexing', 1, 4));
    await initSemanticIndex();
    const polls = fakeHost.defer('get_semantic_index_status');
    await vi.advanceTimersByTimeAsync(500);
    resetSemanticIndex();
    polls.resolve(reply('Error', 9, 9, 'old project'));
    await flushPromises();
    expect([get(semanticIndexStatus), get(semanticIndexError)]).toEqual(['not_available', null]);

    const model = fakeHost.defer('ensure_model_available');
    const started = initSemanticIndex();
    resetSemanticIndex();
    model.resolve(null);
    await started;
    expect(get(semanticIndexStatus)).toBe('not_available');
    expect(fakeHost.argsOf('rebuild_semantic_index')).toHaveLength(1);
  });

  it('a failed poll stops polling and empties the waiting set, keeping the status', async () => {
    serveCore(reply('Indexing', 1, 4));
    await initSemanticIndex();
    fakeHost.emit('semantic-scan-paths', ['a.md']);
    fakeHost.fail('get_semantic_index_status', 'gone');
    await vi.advanceTimersByTimeAsync(2000);
    expect(fakeHost.argsOf('get_semantic_index_status')).toHaveLength(1);
    expect([get(semanticIndexStatus), pending()]).toEqual(['indexing', []]);
    expect(console.error).toHaveBeenCalledWith('Semantic status poll failed:', 'gone');
  });
});
