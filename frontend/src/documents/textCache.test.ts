import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { PUBLISH_INTERVAL_MS } from '../app/batchedStore';
import { leftStatus } from '../root/frame/statusBar';
import {
  removeTextCacheFolder,
  resetTextCache,
  scanDocuments,
  textCacheActiveFile,
  textCachePendingPaths,
  textCacheStore,
  updateTextCacheForDirectoryRename,
  updateTextCacheForRename,
} from './textCache';

const snapshot = () => {
  const { status, total, completed, failed, completedPaths } = get(textCacheStore);
  return { status, total, completed, failed, completedPaths: [...completedPaths].sort(), pending: [...get(textCachePendingPaths)] };
};

describe('text-cache store', () => {
  it('follows the events while the scan runs, and then the result wins', async () => {
    const result = fakeHost.defer('scan_and_cache_documents_with_status');
    const scan = scanDocuments();
    await flushPromises();
    expect(get(textCacheStore).status).toBe('scanning');
    fakeHost.emit('text-cache-scan-paths', ['a.pdf', 'b.docx', 'c.pdf']);
    fakeHost.emit('text-cache-file-started', 'a.pdf');
    fakeHost.emit('text-cache-file-done', { rel_path: 'a.pdf', status: 'failed', error: null });
    expect(snapshot()).toMatchObject({
      total: 3,
      completed: 0,
      failed: [{ relPath: 'a.pdf', error: 'Unknown error' }],
      completedPaths: ['a.pdf'],
      pending: ['b.docx', 'c.pdf'],
    });
    expect(get(textCacheActiveFile)).toBe('a.pdf');
    // The event of b.docx was lost: the result says what happened.
    result.resolve([
      { rel_path: 'a.pdf', status: 'extracted', error: null },
      { rel_path: 'b.docx', status: 'hit', error: null },
      { rel_path: 'c.pdf', status: 'failed', error: 'Encrypted PDF' },
    ]);
    await scan;
    expect(snapshot()).toEqual({
      status: 'done',
      total: 3,
      completed: 2,
      failed: [{ relPath: 'c.pdf', error: 'Encrypted PDF' }],
      completedPaths: ['a.pdf', 'b.docx', 'c.pdf'],
      pending: [],
    });
    expect(get(textCacheActiveFile)).toBeNull();
    expect(fakeHost.listenerCount('text-cache-file-done')).toBe(0);
  });

  it('the status bar hears of a run of finished files once, with the counts of all of them', async () => {
    vi.useFakeTimers();
    const result = fakeHost.defer('scan_and_cache_documents_with_status');
    const scan = scanDocuments();
    await vi.advanceTimersByTimeAsync(0);
    const shown: (string | undefined)[] = [];
    const stop = textCacheStore.subscribe((state) =>
      shown.push(leftStatus({ scan: state, status: 'not_available', progress: { current: 0, total: 0 }, namedFile: null })?.text),
    );
    const paths = ['a.pdf', 'b.pdf', 'c.pdf', 'd.pdf'];
    fakeHost.emit('text-cache-scan-paths', paths);
    for (const [k, path] of paths.slice(0, 3).entries()) {
      fakeHost.emit('text-cache-file-done', { rel_path: path, status: k === 1 ? 'failed' : 'extracted', error: 'Encrypted PDF' });
    }
    await vi.advanceTimersByTimeAsync(PUBLISH_INTERVAL_MS);
    expect(shown).toEqual([
      'Scanning for documents...',
      'Preparing files for AI... (extracting 0/4)',
      'Preparing files for AI... (extracting 3/4)',
    ]);
    expect(snapshot()).toMatchObject({ completed: 2, failed: [{ relPath: 'b.pdf', error: 'Encrypted PDF' }], pending: ['d.pdf'] });
    result.resolve([]);
    await scan;
    stop();
    vi.useRealTimers();
  });

  it('after a reset mid-scan, events and the result change nothing', async () => {
    const result = fakeHost.defer('scan_and_cache_documents_with_status');
    const scan = scanDocuments();
    await flushPromises();
    resetTextCache();
    fakeHost.emit('text-cache-scan-paths', ['a.pdf']);
    result.resolve([{ rel_path: 'a.pdf', status: 'extracted', error: null }]);
    await scan;
    expect(snapshot()).toEqual({ status: 'idle', total: 0, completed: 0, failed: [], completedPaths: [], pending: [] });
  });

  it('two calls run two scans, one after the other; a failing scan ends done with zeros', async () => {
    const result = fakeHost.defer('scan_and_cache_documents_with_status');
    const first = scanDocuments();
    const second = scanDocuments();
    await flushPromises();
    expect(result.waiting).toBe(1);
    result.resolve([]);
    await first;
    await flushPromises();
    expect(result.waiting).toBe(1);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    result.reject('Command scan_and_cache_documents_with_status not found');
    await second;
    expect(snapshot()).toMatchObject({ status: 'done', total: 0, completed: 0 });
    expect(console.error).toHaveBeenCalledWith(
      'Document extraction scan failed:',
      'Command scan_and_cache_documents_with_status not found',
    );
  });

  it('one failure per path: a scan that names one twice, a file renamed onto one of a file removed elsewhere', async () => {
    fakeHost.handle('scan_and_cache_documents_with_status', [
      { rel_path: 'caf\uFFFD.pdf', status: 'failed', error: 'No such file' },
      { rel_path: 'caf\uFFFD.pdf', status: 'failed', error: 'No such file' },
      { rel_path: 'a.pdf', status: 'failed', error: 'gone' },
      { rel_path: 'b.pdf', status: 'failed', error: 'Encrypted PDF' },
    ]);
    await scanDocuments();
    updateTextCacheForRename('b.pdf', 'a.pdf');
    expect(snapshot().failed).toEqual([
      { relPath: 'caf\uFFFD.pdf', error: 'No such file' },
      { relPath: 'a.pdf', error: 'Encrypted PDF' },
    ]);
  });

  it('renames and deletions follow folders exactly, joined with one "/"', async () => {
    fakeHost.handle('scan_and_cache_documents_with_status', [
      { rel_path: 'papers/a.pdf', status: 'failed', error: 'bad' },
      { rel_path: 'papers-old/b.pdf', status: 'failed', error: 'bad' },
      { rel_path: 'docs/a.pdf', status: 'extracted', error: null },
      { rel_path: 'docs2/b.pdf', status: 'extracted', error: null },
    ]);
    await scanDocuments();
    updateTextCacheForDirectoryRename('papers', 'archive/papers');
    removeTextCacheFolder('docs');
    updateTextCacheForDirectoryRename('docs2/', 'kept');
    updateTextCacheForRename('kept/b.pdf', 'kept/c.pdf');
    expect(snapshot()).toMatchObject({
      failed: [
        { relPath: 'archive/papers/a.pdf', error: 'bad' },
        { relPath: 'papers-old/b.pdf', error: 'bad' },
      ],
      completedPaths: ['archive/papers/a.pdf', 'kept/c.pdf', 'papers-old/b.pdf'],
    });
  });
});
