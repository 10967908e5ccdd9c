import { beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { tabStore } from '../app/tabs/tabStore';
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
