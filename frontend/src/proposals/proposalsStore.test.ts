import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { tabStore, tabs } from '../app/tabs/tabStore';
import { fileTabId } from '../app/tabs/tabIds';
import { holdWrites, serveDisk } from '../app/testing/disk';
import { tabContentStore } from '../documents/tabContent';
import { acceptFollowUps, filteredProposals, pendingCount, proposals, proposalsStore, showHistory } from './proposalsStore';
import { change, openTestProject, proposal } from './testing';

// The core's calls and the graph and semantic steps of an accept, in one list.
const order: string[] = [];

function recordCore(name: string, answer: unknown): void {
  fakeHost.handle(name, (args: Record<string, unknown>) => {
    order.push(name === 'read_file' ? `read_file ${String(args.path)}` : name);
    return answer;
  });
}

beforeEach(async () => {
  order.length = 0;
  vi.spyOn(acceptFollowUps, 'rebuildGraphIndex').mockImplementation(async () => {
    order.push('rebuild_graph_index');
  });
  vi.spyOn(acceptFollowUps, 'queueSemanticUpdate').mockImplementation((paths, kind) => {
    order.push(`queue ${kind}: ${paths.join(', ')}`);
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  await openTestProject();
});

describe('proposalsStore', () => {
  it('drops a load answered after an accept started, and one answered after clear', async () => {
    const loads = fakeHost.defer('get_all_proposals');
    void proposalsStore.loadAll();
    fakeHost.handle('accept_proposal', null);
    const accepting = proposalsStore.accept('a');
    loads.resolve([proposal('late', [])]);
    await accepting;
    expect(get(proposals)).toEqual([]);

    const again = fakeHost.defer('get_all_proposals');
    void proposalsStore.loadAll();
    proposalsStore.clear();
    again.resolve([proposal('late', [])]);
    await flushPromises();
    expect(get(proposalsStore)).toMatchObject({ status: 'idle', proposals: [], operationId: null });
  });

  it('accepts in order: the core, the file list, the graph only for structural changes, the queue, open tabs', async () => {
    const structural = proposal('p1', [change('notes.md'), change('new.md', 'create', { old_content: null })]);
    const edit = proposal('p2', [change('notes.md')]);
    fakeHost.handle('get_all_proposals', [structural, edit]);
    await proposalsStore.loadAll();
    fakeHost.handle('read_file', 'old\n');
    tabStore.openFile('notes.md');
    await tabContentStore.loadContent('file:notes.md', 'notes.md');
    recordCore('accept_proposal', null);
    recordCore('list_files', []);
    recordCore('read_file', 'new\n');

    await proposalsStore.accept('p1');
    expect(order).toEqual([
      'accept_proposal',
      'list_files',
      'rebuild_graph_index',
      'queue structural: notes.md, new.md',
      'read_file notes.md',
    ]);
    expect(get(proposals).map((each) => each.status)).toEqual(['accepted', 'pending']);
    expect(tabContentStore.getContent('file:notes.md')?.content).toBe('new\n');

    order.length = 0;
    await proposalsStore.accept('p2');
    expect(order).toEqual(['accept_proposal', 'list_files', 'queue structural: notes.md', 'read_file notes.md']);
    expect(get(pendingCount)).toBe(0);
  });

  it('an accepted move takes the open tab to the new path and queues both paths', async () => {
    fakeHost.handle('get_all_proposals', [proposal('m', [change('a.md', 'move', { new_path: 'notes/a.md' })])]);
    await proposalsStore.loadAll();
    fakeHost.handle('read_file', 'text');
    tabStore.openFile('a.md');
    await tabContentStore.loadContent('file:a.md', 'a.md');
    recordCore('accept_proposal', null);
    recordCore('list_files', []);
    recordCore('read_file', 'text');
    await proposalsStore.accept('m');
    expect(tabStore.hasTab('file:a.md')).toBe(false);
    expect(tabStore.getTab('file:notes/a.md')).toMatchObject({ filePath: 'notes/a.md' });
    expect(tabContentStore.getContent('file:notes/a.md')).toMatchObject({ filePath: 'notes/a.md', status: 'ready' });
    expect(order).toEqual([
      'accept_proposal',
      'list_files',
      'rebuild_graph_index',
      'queue structural: a.md, notes/a.md',
      'read_file notes/a.md',
    ]);
  });

  it('follows only the moves the accept made: one it names as not made leaves both tabs as they are', async () => {
    const disk = serveDisk({ 'a.md': 'a', 'b.md': 'b', 'd.md': 'd', 'x.md': 'x' });
    fakeHost.handle('get_all_proposals', [
      proposal('m', [
        change('x.md'),
        change('a.md', 'move', { new_path: 'b.md' }),
        change('d.md', 'move', { new_path: 'e.md' }),
      ]),
    ]);
    await proposalsStore.loadAll();
    for (const path of ['a.md', 'b.md', 'd.md']) {
      tabStore.openFile(path);
      await tabContentStore.loadContent(fileTabId(path), path);
    }
    tabContentStore.setContent('file:a.md', 'a typed');
    tabContentStore.setContent('file:b.md', 'b typed');
    // a.md is gone already: the core skips its move.
    delete disk['a.md'];
    await tabContentStore.followDisk('file:a.md');
    fakeHost.handle('accept_proposal', () => {
      disk['x.md'] = 'new\n';
      disk['e.md'] = disk['d.md']!;
      delete disk['d.md'];
      return { moves_not_made: [1] };
    });
    fakeHost.handle('create_file_version', { version_id: 'v' });

    expect([...(await proposalsStore.accept('m'))]).toEqual([1]);
    expect(get(tabs).map((tab) => tab.id)).toEqual(['file:a.md', 'file:b.md', 'file:e.md']);
    expect(tabContentStore.getContent('file:a.md')).toMatchObject({ content: 'a typed', deletedOnDisk: true, changedOnDisk: null });
    expect(tabContentStore.getContent('file:b.md')).toMatchObject({ content: 'b typed', originalContent: 'b', changedOnDisk: null });
    expect(tabContentStore.getContent('file:e.md')).toMatchObject({ content: 'd', filePath: 'e.md' });
    expect(fakeHost.names()).not.toContain('create_file_version');
    expect(order).toContain('queue structural: x.md, d.md, e.md');

    // Every move made, or none in the proposal: the reply stays empty, as before.
    fakeHost.handle('get_all_proposals', [proposal('n', [change('x.md')])]);
    await proposalsStore.loadAll();
    fakeHost.handle('accept_proposal', null);
    expect([...(await proposalsStore.accept('n'))]).toEqual([]);
  });

  it('an accepted delete of an open file shows it removed; typing done meanwhile stays, marked removed', async () => {
    const disk = serveDisk({ 'a.md': 'a', 'b.md': 'b' });
    fakeHost.handle('get_all_proposals', [proposal('d', [change('a.md', 'delete'), change('b.md', 'delete')])]);
    await proposalsStore.loadAll();
    for (const path of ['a.md', 'b.md']) {
      tabStore.openFile(path);
      await tabContentStore.loadContent(fileTabId(path), path);
    }
    const accepting = fakeHost.defer('accept_proposal');
    const done = proposalsStore.accept('d');
    await flushPromises();
    tabContentStore.setContent('file:b.md', 'typed during the accept');
    delete disk['a.md'];
    delete disk['b.md'];
    accepting.resolve(null);
    await done;
    expect(tabContentStore.getContent('file:a.md')).toMatchObject({ status: 'not-found' });
    expect(tabContentStore.getContent('file:b.md')).toMatchObject({
      status: 'ready',
      content: 'typed during the accept',
      deletedOnDisk: true,
    });
  });

  it("holds the saves of a move's source: one running is waited for, one asked for meanwhile lands under the new name", async () => {
    const disk = serveDisk({ 'a.md': 'a' });
    fakeHost.handle('get_all_proposals', [proposal('m', [change('a.md', 'move', { new_path: 'notes/a.md' })])]);
    await proposalsStore.loadAll();
    tabStore.openFile('a.md');
    await tabContentStore.loadContent('file:a.md', 'a.md');
    tabContentStore.setContent('file:a.md', 'first');
    const writes = holdWrites(disk);
    const running = tabContentStore.saveContent('file:a.md');
    await flushPromises();
    const core = fakeHost.defer('accept_proposal');
    const accepting = proposalsStore.accept('m');
    await flushPromises();
    expect(core.waiting).toBe(0);
    writes.release();
    await running;
    await flushPromises();
    expect(core.waiting).toBe(1);

    // Ctrl+S during the accept.
    tabContentStore.setContent('file:a.md', 'second');
    const asked = tabContentStore.saveContent('file:a.md');
    await flushPromises();
    disk['notes/a.md'] = disk['a.md']!;
    delete disk['a.md'];
    core.resolve(null);
    await accepting;
    await flushPromises();
    writes.release();
    expect(await asked).toBe(true);
    expect(disk).toEqual({ 'notes/a.md': 'second' });
    expect(tabContentStore.getContent('file:notes/a.md')).toMatchObject({ content: 'second', originalContent: 'second' });

    // A failed accept lets the saves go as well.
    fakeHost.fail('accept_proposal', 'Proposal not found: m');
    await expect(proposalsStore.accept('m')).rejects.toBe('Proposal not found: m');
    tabContentStore.setContent('file:notes/a.md', 'third');
    const after = tabContentStore.saveContent('file:notes/a.md');
    await flushPromises();
    writes.release();
    expect(await after).toBe(true);
  });

  it('a failed accept or reject is recorded and rethrown; the proposal stays pending', async () => {
    fakeHost.handle('get_all_proposals', [proposal('p', [change('a.md')])]);
    await proposalsStore.loadAll();
    fakeHost.fail('accept_proposal', 'Proposal not found: p');
    await expect(proposalsStore.accept('p')).rejects.toBe('Proposal not found: p');
    expect(get(proposalsStore)).toMatchObject({ status: 'idle', error: 'Proposal not found: p' });
    fakeHost.fail('reject_proposal', 'Timed out');
    await expect(proposalsStore.reject('p', 'no')).rejects.toBe('Timed out');
    expect(get(proposalsStore).error).toBe('Timed out');
    expect(get(proposals)[0]!.status).toBe('pending');
  });

  it('a reject without a reason sends none; with one, the reason is kept locally', async () => {
    fakeHost.handle('get_all_proposals', [proposal('p', []), proposal('q', [])]);
    await proposalsStore.loadAll();
    fakeHost.handle('reject_proposal', null);
    await proposalsStore.reject('p', '');
    await proposalsStore.reject('q', 'Too long');
    expect(fakeHost.argsOf('reject_proposal')).toEqual([{ id: 'p' }, { id: 'q', reason: 'Too long' }]);
    expect(get(proposals).map((each) => [each.status, each.rejection_reason])).toEqual([
      ['rejected', null],
      ['rejected', 'Too long'],
    ]);
  });

  it('lists newest first (stable), decided ones only with history, and saves each filter alone', async () => {
    fakeHost.handle('get_all_proposals', [
      proposal('old', [], { timestamp: '2026-01-01T08:00:00Z' }),
      proposal('same1', [], { timestamp: '2026-01-01T09:00:00Z' }),
      proposal('same2', [], { timestamp: '2026-01-01T09:00:00Z', status: 'accepted' }),
      proposal('new', [], { timestamp: '2026-01-01T10:00:00Z' }),
    ]);
    await proposalsStore.loadAll();
    expect(get(filteredProposals).map((each) => each.id)).toEqual(['new', 'same1', 'old']);
    await proposalsStore.setShowHistory(true);
    expect(get(showHistory)).toBe(true);
    expect(get(filteredProposals).map((each) => each.id)).toEqual(['new', 'same1', 'same2', 'old']);
    await proposalsStore.setShowCurrentFileOnly(true);
    expect(fakeHost.argsOf('save_preferences')).toEqual([
      { preferences: { show_history: true } },
      { preferences: { show_current_file_only: true } },
    ]);
    fakeHost.fail('save_preferences', 'disk full');
    await proposalsStore.setShowHistory(false);
    expect(console.error).toHaveBeenCalledWith('Failed to save show_history preference:', 'disk full');
  });
});
