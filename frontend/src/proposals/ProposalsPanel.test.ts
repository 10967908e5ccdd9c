import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { fakeHost, flushPromises } from '../app/testing/fakeHost';
import { serveDisk } from '../app/testing/disk';
import { activeTabId, tabStore, tabs } from '../app/tabs/tabStore';
import { postProposalDisplay } from '../settings/preferences';
import { tabContentStore } from '../documents/tabContent';
import { onboardingStore } from '../onboarding/onboardingStore';
import { onboardingWalkthroughStep } from '../settings/preferences';
import type { Proposal } from '../app/host';
import { acceptFollowUps, INTERRUPTED_ELSEWHERE_REFUSAL, proposalsStore } from './proposalsStore';
import { INTERRUPTED_ELSEWHERE_TEXT, SET_ASIDE_NOT_ARRIVED_TEXT } from './cardModel';
import { setAsideText } from './notices';
import { diffCounter } from './diffCounts';
import ProposalsPanel from './ProposalsPanel.svelte';
import { change, openTestProject, proposal } from './testing';
import { toasts } from '../app/toasts';

async function showPanel(list: Proposal[]): Promise<void> {
  fakeHost.handle('get_all_proposals', list);
  await proposalsStore.loadAll();
  render(ProposalsPanel);
}

const card = (id: string) => document.querySelector<HTMLElement>(`[data-proposal-id="${id}"]`)!;
const cardIds = () => [...document.querySelectorAll('[data-proposal-id]')].map((each) => each.getAttribute('data-proposal-id'));

beforeEach(async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(acceptFollowUps, 'rebuildGraphIndex').mockResolvedValue();
  vi.spyOn(acceptFollowUps, 'queueSemanticUpdate').mockImplementation(() => {});
  await openTestProject();
  fakeHost.handle('check_proposal_stale', { is_stale: false, stale_files: [] });
  fakeHost.handle('accept_proposal', null);
  fakeHost.handle('reject_proposal', null);
  fakeHost.handle('read_file', 'text');
});

describe('ProposalsPanel cards', () => {
  it('labels: Accept or Accept All, the file count title, the badges and the change rows', async () => {
    await showPanel([
      proposal('none', [], { timestamp: '2026-01-01T10:03:00Z' }),
      proposal('one', [change('a.md')], { timestamp: '2026-01-01T10:02:00Z' }),
      proposal('two', [change('notes/b.md', 'create'), change('a.md', 'move', { new_path: 'notes/c.md' })], {
        timestamp: '2026-01-01T10:01:00Z',
      }),
    ]);
    expect(within(card('one')).getByRole('button', { name: 'Accept' })).toBeTruthy();
    expect(within(card('two')).getByRole('button', { name: 'Accept All' })).toBeTruthy();
    expect([...document.querySelectorAll('.count')].map((each) => each.getAttribute('title'))).toEqual([
      '0 file',
      '1 file',
      '2 files',
    ]);
    expect(card('none').getAttribute('data-tour')).toBe('first-proposal');
    await fireEvent.keyDown(within(card('two')).getByText('Proposal two'), { key: 'Enter' });
    expect(get(activeTabId)).toBeNull();
    await fireEvent.click(card('two').querySelector('.main')!);
    expect(tabStore.getTab('proposal:two')).toMatchObject({ filePath: 'notes/b.md' });
    const rows = [...card('two').querySelectorAll('.change')].map((row) => row.textContent?.replace(/\s+/g, ' ').trim());
    expect(rows).toEqual(['a.md → c.md notes/ → notes/notes/ move', 'b.md notes/notes/ create']);
    await fireEvent.keyDown(card('two').querySelector('.change')!, { key: 'Enter' });
    expect(tabStore.getTab('proposal:two')).toMatchObject({ filePath: 'a.md' });
  });

  it('a status outside the known ones is a muted badge of its own text; a rejected reason shows', async () => {
    fakeHost.handle('save_preferences', null);
    await proposalsStore.setShowHistory(true);
    await showPanel([
      proposal('u', [], { status: 'unknown' }),
      proposal('r', [], { status: 'rejected', rejection_reason: 'Too long', timestamp: '2026-01-01T09:00:00Z' }),
    ]);
    expect(card('u').querySelector('.badge')?.className).toContain('tone-muted');
    expect(card('u').querySelector('.badge')?.textContent).toBe('unknown');
    expect(card('r').querySelector('.reason')?.textContent).toBe('Reason: Too long');
  });

  it('only files open in a tab with unsaved edits prompt; Escape cancels the prompt', async () => {
    tabStore.openFile('a.md');
    await tabContentStore.loadContent('file:a.md', 'a.md');
    tabContentStore.setContent('file:a.md', 'typed');
    await showPanel([proposal('p', [change('b.md'), change('a.md')])]);
    await fireEvent.click(within(card('p')).getByRole('button', { name: 'Accept All' }));
    const prompt = await within(card('p')).findByRole('alertdialog', { name: 'Unsaved Changes' });
    expect(prompt.textContent).toContain('This file has unsaved changes:');
    expect([...prompt.querySelectorAll('li')].map((item) => item.textContent)).toEqual(['a.md']);
    expect(fakeHost.names()).not.toContain('accept_proposal');
    expect(within(card('p')).queryByRole('button', { name: 'Reject' })).toBeNull();
    await fireEvent.keyDown(prompt, { key: 'Escape' });
    expect(within(card('p')).queryByRole('alertdialog')).toBeNull();
  });

  it('"Save & Continue" saves, then accepts; a failed save stops with the prompt open', async () => {
    tabStore.openFile('a.md');
    await tabContentStore.loadContent('file:a.md', 'a.md');
    tabContentStore.setContent('file:a.md', 'typed');
    await showPanel([proposal('p', [change('a.md')])]);
    fakeHost.fail('write_file', 'Disk full');
    await fireEvent.click(within(card('p')).getByRole('button', { name: 'Accept' }));
    await fireEvent.click(await screen.findByRole('button', { name: 'Save & Continue' }));
    await flushPromises();
    expect(console.error).toHaveBeenCalledWith('Failed to save files:', expect.any(Error));
    const prompt = screen.getByRole('alertdialog', { name: 'Unsaved Changes' });
    expect(within(prompt).getByRole('alert').textContent).toBe('Could not save a.md: Disk full');
    expect(fakeHost.names()).not.toContain('accept_proposal');
    fakeHost.handle('write_file', null);
    await fireEvent.click(screen.getByRole('button', { name: 'Save & Continue' }));
    await flushPromises(30);
    expect(fakeHost.names().filter((name) => ['write_file', 'check_proposal_stale', 'accept_proposal'].includes(name))).toEqual([
      'write_file',
      'write_file',
      'check_proposal_stale',
      'accept_proposal',
    ]);
  });

  it.each([
    {
      waits: 'its file removed by another program',
      make: (disk: Record<string, string>) => {
        delete disk['a.md'];
      },
      operation: 'create' as const,
    },
    {
      waits: 'its file changed by another program',
      make: (disk: Record<string, string>) => {
        disk['a.md'] = 'theirs';
      },
      operation: 'edit' as const,
    },
  ])('"Save & Continue" with a tab that waits for the user ($waits): its text in the History, the notice, the accept done', async ({ make, operation }) => {
    const disk = serveDisk({ 'a.md': 'a' });
    tabStore.openFile('a.md');
    await tabContentStore.loadContent('file:a.md', 'a.md');
    tabContentStore.setContent('file:a.md', 'typed');
    make(disk);
    await tabContentStore.followDisk('file:a.md');
    fakeHost.handle('create_file_version', ({ filePath }: Record<string, unknown>) => ({ version_id: `v-${filePath as string}` }));
    fakeHost.handle('accept_proposal', () => {
      disk['a.md'] = 'new\n';
      return null;
    });
    await showPanel([proposal('p', [change('a.md', operation, { old_content: null })])]);
    await fireEvent.click(within(card('p')).getByRole('button', { name: 'Accept' }));
    await fireEvent.click(await screen.findByRole('button', { name: 'Save & Continue' }));
    await flushPromises(30);
    expect(fakeHost.argsOf('create_file_version').at(-1)).toEqual({
      filePath: 'a.md',
      trigger: 'session_end',
      description: null,
      content: 'typed',
    });
    expect(fakeHost.names()).toContain('accept_proposal');
    expect(screen.queryByRole('alertdialog')).toBeNull();
    // The tab dropped its text: the accept's reload asks nothing.
    expect(tabContentStore.getContent('file:a.md')).toMatchObject({ status: 'ready', content: 'new\n', changedOnDisk: null, deletedOnDisk: false });
    expect(tabContentStore.isDirty('file:a.md')).toBe(false);
    const notice = get(toasts).find((toast) => toast.title === 'Your unsaved text in a.md was kept in its History.');
    expect(notice?.action?.label).toBe('Show');
    notice!.action!.run();
    expect(get(activeTabId)).toBe('version:a.md:v-a.md');
  });

  it('"Save & Continue" with a waiting tab whose version cannot be made: the reason on the card, nothing accepted, the text kept', async () => {
    const disk = serveDisk({ 'a.md': 'a' });
    tabStore.openFile('a.md');
    await tabContentStore.loadContent('file:a.md', 'a.md');
    tabContentStore.setContent('file:a.md', 'typed');
    delete disk['a.md'];
    await tabContentStore.followDisk('file:a.md');
    fakeHost.fail('create_file_version', 'Failed to write version index: No space left on device (os error 28)');
    await showPanel([proposal('p', [change('a.md')])]);
    await fireEvent.click(within(card('p')).getByRole('button', { name: 'Accept' }));
    await fireEvent.click(await screen.findByRole('button', { name: 'Save & Continue' }));
    await flushPromises(30);
    const prompt = screen.getByRole('alertdialog', { name: 'Unsaved Changes' });
    expect(within(prompt).getByRole('alert').textContent).toBe(
      'Could not save a.md: Failed to write version index: No space left on device (os error 28)',
    );
    expect(fakeHost.names()).not.toContain('accept_proposal');
    expect(tabContentStore.getContent('file:a.md')).toMatchObject({ content: 'typed', deletedOnDisk: true });
  });

  it.each([
    {
      prompt: 'Suggestion Out of Date',
      lead: 'These documents have changed since Claude made this suggestion:',
      setUp: async () => fakeHost.handle('check_proposal_stale', { is_stale: true, stale_files: ['a.md', 'b.md', 'a.md'] }),
      listed: ['a.md', 'b.md'],
    },
    {
      prompt: 'Unsaved Changes',
      lead: 'This file has unsaved changes:',
      setUp: async () => {
        tabStore.openFile('a.md');
        await tabContentStore.loadContent('file:a.md', 'a.md');
        tabContentStore.setContent('file:a.md', 'typed');
      },
      listed: ['a.md'],
    },
  ])('a proposal with two changes of one file: the $prompt prompt names it once', async ({ prompt, lead, setUp, listed }) => {
    await setUp();
    await showPanel([proposal('p', [change('a.md'), change('b.md'), change('a.md', 'edit', { description: 'Again' })])]);
    await fireEvent.click(within(card('p')).getByRole('button', { name: 'Accept All' }));
    const shown = await within(card('p')).findByRole('alertdialog', { name: prompt });
    expect(shown.textContent).toContain(lead);
    expect([...shown.querySelectorAll('li')].map((item) => item.textContent)).toEqual(listed);
  });

  it('"Dismiss Proposal" of an outdated one rejects with its reason and returns to the previous tab', async () => {
    fakeHost.handle('check_proposal_stale', { is_stale: true, stale_files: ['a.md'] });
    tabStore.openFile('x.md');
    await showPanel([proposal('p', [change('a.md')])]);
    await fireEvent.click(card('p').querySelector('.main')!);
    expect(get(activeTabId)).toBe('proposal:p');
    await fireEvent.click(within(card('p')).getByRole('button', { name: 'Accept' }));
    const prompt = await screen.findByRole('alertdialog', { name: 'Suggestion Out of Date' });
    expect(prompt.textContent).toContain('This document has changed since Claude made this suggestion:');
    await fireEvent.click(within(prompt).getByRole('button', { name: 'Dismiss Proposal' }));
    await flushPromises();
    expect(fakeHost.argsOf('reject_proposal')).toEqual([{ id: 'p', reason: 'Document changed since proposal was created' }]);
    expect(get(activeTabId)).toBe('file:x.md');
    expect(card('p').textContent).toContain('Rejected');
  });

  it('reject with an empty reason sends none and shows no Reason box', async () => {
    await showPanel([proposal('p', [change('a.md')])]);
    await fireEvent.click(within(card('p')).getByRole('button', { name: 'Reject' }));
    const form = within(card('p')).getByRole('form');
    expect(within(form).getByPlaceholderText('Why are you rejecting this? (optional)')).toBe(document.activeElement);
    await fireEvent.click(within(form).getByRole('button', { name: 'Confirm' }));
    await flushPromises();
    expect(fakeHost.argsOf('reject_proposal')).toEqual([{ id: 'p' }]);
    expect(card('p').querySelector('.reason')).toBeNull();
  });

  it.each([
    ['a delete alone returns to the tab before the proposal', [change('gone.md', 'delete')], ['file:x.md'], 'file:x.md'],
    [
      'a move opens the file at its new path',
      [change('a.md', 'move', { new_path: 'notes/a.md', old_content: null, new_content: null })],
      ['file:x.md', 'file:notes/a.md'],
      'file:notes/a.md',
    ],
    [
      'edits open every file and activate the one the tab showed',
      [change('a.md'), change('b.md'), change('c.md', 'delete')],
      ['file:x.md', 'file:a.md', 'file:b.md'],
      'file:b.md',
    ],
    [
      'a move the accept did not make opens nothing',
      [change('a.md', 'move', { new_path: 'b.md' }), change('c.md')],
      ['file:x.md', 'file:c.md'],
      'file:c.md',
      { moves_not_made: [0] },
    ],
  ])('all_modified: %s', async (_name, changes, openTabs, active, reply?: { moves_not_made: number[] }) => {
    postProposalDisplay.set('all_modified');
    fakeHost.handle('accept_proposal', reply ?? null);
    tabStore.openFile('x.md');
    await showPanel([proposal('p', changes)]);
    tabStore.openProposalDiff('p', changes.length > 1 ? 'b.md' : changes[0]!.file_path);
    await fireEvent.click(within(card('p')).getByRole('button', { name: /^Accept/ }));
    await flushPromises(30);
    expect(get(tabs).map((tab) => tab.id)).toEqual(openTabs);
    expect(get(activeTabId)).toBe(active);
  });

  it('a card accepted with history hidden stays 2,300 ms marked, then leaves', async () => {
    vi.useFakeTimers();
    await showPanel([proposal('p', [change('a.md')])]);
    await fireEvent.click(within(card('p')).getByRole('button', { name: 'Accept' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(card('p').textContent).toContain('Accepted — changes applied');
    expect(card('p').classList).toContain('fading');
    await vi.advanceTimersByTimeAsync(2299);
    expect(cardIds()).toEqual(['p']);
    await vi.advanceTimersByTimeAsync(1);
    expect(cardIds()).toEqual([]);
    expect(screen.getByText('No pending proposals')).toBeTruthy();
    vi.useRealTimers();
  });

  it('buttons are held still at onboarding step 7', async () => {
    // A walkthrough resumed at step 7 shows tooltip 7 when proposals arrive.
    onboardingWalkthroughStep.set(7);
    onboardingStore.initialize({
      termsAccepted: true,
      tourVersion: '1',
      tourCompleted: true,
      walkthroughCompleted: false,
      walkthroughStep: 7,
      mcpConnected: false,
    });
    onboardingStore.onFirstProposal();
    await showPanel([proposal('p', [change('a.md')])]);
    expect(within(card('p')).getByRole('button', { name: 'Accept' })).toHaveProperty('disabled', true);
    expect(within(card('p')).getByRole('button', { name: 'Reject' })).toHaveProperty('disabled', true);
  });
});

describe('ProposalsPanel with two entries of the proposals file under one id', () => {
  const second = proposal('p', [], { description: 'Second', timestamp: '2026-01-01T11:00:00Z' });

  it.each([
    ['the one the core reaches by it', second, ['p', 'q'], 'Second'],
    ['none when the core reaches none', null, ['q'], null],
  ])('one card stands for them: %s', async (_, reached, ids, description) => {
    fakeHost.handle('get_proposal', reached);
    await showPanel([proposal('p', [], { description: 'First', timestamp: '2026-01-01T09:00:00Z' }), proposal('q', []), second]);
    expect(cardIds()).toEqual(ids);
    expect(fakeHost.argsOf('get_proposal')).toEqual([{ id: 'p' }]);
    if (description) expect(card('p').querySelector('.description')?.textContent).toBe(description);
  });
});

describe('ProposalsPanel filters and counts', () => {
  it('the current-file filter applies with a file tab active, not on the settings tab; its empty states', async () => {
    await proposalsStore.setShowCurrentFileOnly(true);
    await showPanel([proposal('p', [change('a.md')])]);
    tabStore.openFile('b.md');
    await flushPromises();
    expect(screen.getByText('No proposals for this file')).toBeTruthy();
    tabStore.openSettings();
    await flushPromises();
    expect(cardIds()).toEqual(['p']);
    expect(screen.getByRole('button', { name: 'Filter by current file' }).title).toBe('Open a file to filter by current file');
    tabStore.openFile('a.md');
    await flushPromises();
    expect(cardIds()).toEqual(['p']);
  });

  it('counts per proposal once: a move without texts counts nothing, ten reloads recompute none', async () => {
    const count = vi.spyOn(diffCounter, 'count');
    const list = [
      proposal('e', [change('a.md', 'edit', { old_content: 'x\n', new_content: 'y\nz\n' })]),
      proposal('m', [change('b.md', 'move', { new_path: 'c.md', old_content: null, new_content: null })]),
    ];
    await showPanel(list);
    expect(card('e').querySelector('.added')?.getAttribute('title')).toBe('2 lines added');
    expect(card('e').querySelector('.removed')?.getAttribute('title')).toBe('1 lines removed');
    expect(card('m').querySelector('.added, .removed')).toBeNull();
    expect(count).toHaveBeenCalledTimes(2);
    fakeHost.handle('get_all_proposals', () => structuredClone(list));
    for (let poll = 0; poll < 10; poll++) await proposalsStore.loadAll();
    await flushPromises();
    expect(count).toHaveBeenCalledTimes(2);
  });
});

describe('ProposalsPanel when an accept fails', () => {
  it('says so in a toast with the reason, and the card stays pending', async () => {
    await showPanel([proposal('p', [change('a.md')])]);
    fakeHost.fail('accept_proposal', 'Proposal failed: Disk full. All changes have been rolled back.');
    await fireEvent.click(within(card('p')).getByRole('button', { name: 'Accept' }));
    await flushPromises(30);
    expect(get(toasts).map(({ title, subtitle, type }) => [title, subtitle, type])).toEqual([
      ['Failed to accept the proposal', 'Proposal failed: Disk full. All changes have been rolled back.', 'error'],
    ]);
    expect(cardIds()).toEqual(['p']);
    expect(within(card('p')).getByRole('button', { name: 'Accept' })).toBeTruthy();
  });
});

describe('ProposalsPanel with an accept interrupted on another computer or by another user', () => {
  const notices = () =>
    [...document.querySelectorAll<HTMLElement>('[data-interrupted-id]')].map((notice) => ({
      id: notice.dataset.interruptedId,
      onCard: notice.closest('[data-proposal-id]')?.getAttribute('data-proposal-id') ?? null,
      named: notice.querySelector('.id')?.textContent ?? null,
      text: notice.querySelector('p:not(.id)')?.textContent,
      button: within(notice).getByRole('button').textContent,
    }));

  it('says what Set Aside does, on its card instead of Accept and Reject, or as a notice of its own where it has none; "Set Aside" lets it go and says how many files keep the suggested text', async () => {
    expect(INTERRUPTED_ELSEWHERE_TEXT).toBe(
      'An accept of this proposal was interrupted on another computer or by another user. Open the project there to finish or undo it. Set Aside leaves the files as they are now and keeps their earlier texts in their History.',
    );
    fakeHost.handle('set_aside_interrupted_accept', { changed_files: ['a.md', 'notes/b.md'], created_files: ['c.md'], not_kept: 0 });
    await showPanel([proposal('p', [change('a.md')]), proposal('q', [change('b.md')], { timestamp: '2026-01-01T09:00:00Z' })]);
    proposalsStore.noteInterruptedElsewhere(['p', 'gone']);
    await flushPromises();
    expect(notices()).toEqual([
      { id: 'gone', onCard: null, named: 'gone', text: INTERRUPTED_ELSEWHERE_TEXT, button: 'Set Aside' },
      { id: 'p', onCard: 'p', named: null, text: INTERRUPTED_ELSEWHERE_TEXT, button: 'Set Aside' },
    ]);
    expect(within(card('p')).queryByRole('button', { name: 'Accept' })).toBeNull();
    expect(within(card('p')).queryByRole('button', { name: 'Reject' })).toBeNull();
    expect(within(card('q')).getByRole('button', { name: 'Accept' })).toBeTruthy();

    await fireEvent.click(within(card('p')).getByRole('button', { name: 'Set Aside' }));
    await flushPromises();
    expect(fakeHost.argsOf('set_aside_interrupted_accept')).toEqual([{ id: 'p' }]);
    expect(notices().map((notice) => notice.id)).toEqual(['gone']);
    expect(within(card('p')).getByRole('button', { name: 'Accept' })).toBeTruthy();
    expect(get(toasts).map(({ title, type }) => [title, type])).toEqual([
      ['Set aside. 2 files keep the suggested text; their earlier texts are in their History. The file the suggestion created stays.', 'info'],
    ]);
  });

  const files = (count: number, folder: string) => Array.from({ length: count }, (_, i) => `${folder}/${i}.md`);
  it.each([
    [0, 0, 0, 'Set aside.'],
    [1, 0, 0, 'Set aside. 1 file keeps the suggested text; its earlier text is in its History.'],
    [2, 0, 0, 'Set aside. 2 files keep the suggested text; their earlier texts are in their History.'],
    [0, 1, 0, 'Set aside. The file the suggestion created stays.'],
    [
      150,
      1,
      0,
      'Set aside. 150 files keep the suggested text; their earlier texts are in their History. The file the suggestion created stays.',
    ],
    [
      1,
      2,
      0,
      'Set aside. 1 file keeps the suggested text; its earlier text is in its History. The 2 files the suggestion created stay.',
    ],
    [0, 0, 1, 'Set aside. 1 earlier text had not arrived on this computer and was not kept.'],
    [
      1,
      1,
      3,
      'Set aside. 1 file keeps the suggested text; its earlier text is in its History. The file the suggestion created stays. 3 earlier texts had not arrived on this computer and were not kept.',
    ],
  ])('"Set Aside" that found %i changed and %i created files, %i earlier texts not kept, says "%s"', (changed, created, notKept, text) => {
    expect(setAsideText({ changed_files: files(changed, 'changed'), created_files: files(created, 'created'), not_kept: notKept })).toBe(
      text,
    );
  });

  it('"Set Aside" before the earlier texts have arrived sets nothing aside and offers "Set Aside Anyway", which lets them go', async () => {
    fakeHost.fail('set_aside_interrupted_accept', SET_ASIDE_NOT_ARRIVED_TEXT);
    await showPanel([proposal('p', [change('a.md')])]);
    proposalsStore.noteInterruptedElsewhere(['p', 'gone']);
    await flushPromises();
    const buttons = (id: string) =>
      within(document.querySelector<HTMLElement>(`[data-interrupted-id="${id}"]`)!)
        .getAllByRole('button')
        .map((button) => button.textContent);
    const said = (id: string) => document.querySelector(`[data-interrupted-id="${id}"] [role="status"]`)?.textContent ?? null;

    for (const [id, at] of [
      ['p', () => card('p')],
      ['gone', () => document.querySelector<HTMLElement>('[data-interrupted-id="gone"]')!],
    ] as const) {
      await fireEvent.click(within(at()).getByRole('button', { name: 'Set Aside' }));
      await flushPromises();
      expect(said(id)).toBe(SET_ASIDE_NOT_ARRIVED_TEXT);
      expect(buttons(id)).toEqual(['Set Aside Anyway', 'Set Aside']);
    }
    expect(get(toasts)).toEqual([]);

    fakeHost.handle('set_aside_interrupted_accept', { changed_files: ['a.md'], created_files: [], not_kept: 2 });
    await fireEvent.click(within(card('p')).getByRole('button', { name: 'Set Aside Anyway' }));
    await flushPromises();
    expect(fakeHost.argsOf('set_aside_interrupted_accept').at(-1)).toEqual({ id: 'p', anyway: true });
    const noticeIds = () => [...document.querySelectorAll<HTMLElement>('[data-interrupted-id]')].map((notice) => notice.dataset.interruptedId);
    expect(noticeIds()).toEqual(['gone']);
    expect(buttons('gone')).toEqual(['Set Aside Anyway', 'Set Aside']);
    expect(get(toasts).map(({ title, type }) => [title, type])).toEqual([
      [
        'Set aside. 1 file keeps the suggested text; its earlier text is in its History. 2 earlier texts had not arrived on this computer and were not kept.',
        'info',
      ],
    ]);

    // Tried again once the texts have arrived: no word of them any more.
    fakeHost.handle('set_aside_interrupted_accept', { changed_files: [], created_files: [], not_kept: 0 });
    await fireEvent.click(within(document.querySelector<HTMLElement>('[data-interrupted-id="gone"]')!).getByRole('button', { name: 'Set Aside' }));
    await flushPromises();
    expect(fakeHost.argsOf('set_aside_interrupted_accept').at(-1)).toEqual({ id: 'gone' });
    expect(noticeIds()).toEqual([]);
  });

  it('a failed "Set Aside" keeps the notice and says why; an accept refused for it brings the notice', async () => {
    const failure = 'Failed to set aside the interrupted accept: Permission denied (os error 13)';
    fakeHost.fail('set_aside_interrupted_accept', failure);
    fakeHost.fail('accept_proposal', INTERRUPTED_ELSEWHERE_REFUSAL);
    await showPanel([proposal('p', [change('a.md')])]);
    await fireEvent.click(within(card('p')).getByRole('button', { name: 'Accept' }));
    await flushPromises(30);
    expect(notices().map(({ id, onCard }) => [id, onCard])).toEqual([['p', 'p']]);

    await fireEvent.click(within(card('p')).getByRole('button', { name: 'Set Aside' }));
    await flushPromises();
    expect(notices().map(({ id }) => id)).toEqual(['p']);
    expect(get(toasts).map(({ title, subtitle }) => [title, subtitle])).toEqual([
      ['Failed to accept the proposal', INTERRUPTED_ELSEWHERE_REFUSAL],
      ['Failed to set aside the interrupted accept', failure],
    ]);
  });
});

describe('ProposalsPanel when the proposals file cannot be read', () => {
  it('shows the reason instead of an empty list, and clears it once a load works', async () => {
    fakeHost.fail('get_all_proposals', 'Failed to read proposals: Permission denied (os error 13)');
    await proposalsStore.loadAll();
    render(ProposalsPanel);
    expect(screen.getByRole('alert').textContent).toBe('Failed to read proposals: Permission denied (os error 13)');
    fakeHost.handle('get_all_proposals', [proposal('p', [change('a.md')])]);
    await proposalsStore.loadAll();
    await flushPromises();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(cardIds()).toEqual(['p']);
  });
});
