// Proposal review and the assistant connection in the real window. The test
// plays the assistant's MCP server program: it writes the proposals file and
// the server's status file the way that program does (a whole new file
// renamed into place), and the window finds them on its own polls.

import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { App, Keys, PROJECT_FRAME, TestHome, WELCOME, pendingEdit, writeShared, writeTree } from './support.mjs';

let home;
let app;

before(() => {
  home = new TestHome();
  // Past the guided tour: a project opened without a checkpoint gets no
  // starter documents, whose tab would open over the flows' own.
  home.writePreferences({ onboarding_tour_version: '1' });
});

afterEach(async () => {
  await app?.close();
  app = undefined;
});

after(() => home?.dispose());

/** Opens the project through the welcome screen and waits for its frame. */
async function openProject(project) {
  app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
  await app.click('.welcome button.btn-primary');
  await app.waitFor(PROJECT_FRAME, 'the project frame');
}

const CARD = (id) => `[data-proposal-id="${id}"]`;

test('a pending edit appears after a poll; Accept writes the new text and opens the file', async () => {
  const oldText = '# Notes\n\nThe meeting is on Monday.\n';
  const newText = '# Notes\n\nThe meeting is on Tuesday at ten.\n\nBring the draft.\n';
  const project = home.project('Review', { 'notes.md': oldText });
  await openProject(project);
  await app.waitForText('.proposals-panel .empty-state .title', 'No pending proposals');

  writeShared(join(project, '.tuvek_proposals.json'), {
    proposals: { 'prop-edit-1': pendingEdit('prop-edit-1', 'notes.md', oldText, newText, 'Move the meeting to Tuesday') },
  });
  await app.waitFor(`return !!document.querySelector(arguments[0])`, 'the card', { args: [CARD('prop-edit-1')], timeoutMs: 60_000 });
  assert.equal(await app.execute(`return document.querySelector('.proposals-panel .badge')?.textContent`), '(1)');
  assert.match(await app.execute(`return document.querySelector(arguments[0]).textContent`, CARD('prop-edit-1')), /Move the meeting to Tuesday/);
  assert.equal(await app.execute(`return document.querySelector(arguments[0] + ' .count').title`, CARD('prop-edit-1')), '1 file');

  await app.click(`${CARD('prop-edit-1')} .main`);
  await app.waitFor(`return !!document.querySelector('[data-tab-id="proposal:prop-edit-1"]')`, 'the proposal tab');
  await app.waitFor(`return !!document.querySelector(arguments[0] + ' .change')`, 'the change list', { args: [CARD('prop-edit-1')] });
  // The tab shows the change's diff, not the editor area's placeholder, in the
  // preferred mode (inline unless the user chose otherwise).
  await app.waitFor(
    `return document.querySelector('.proposal-change-view')?.textContent.includes('Tuesday at ten')`,
    "the tab's diff",
  );
  const tabView = await app.execute(`
    const view = document.querySelector('.proposal-change-view');
    return {
      title: view.querySelector('.diff-header .title').textContent.replace(/\\s+/g, ' ').trim(),
      info: view.querySelector('.diff-header .info').textContent.trim(),
      description: view.querySelector('.description')?.textContent,
      mode: view.querySelector('.diff-header [aria-pressed="true"][title$=" diff"]')?.title,
    };`);
  assert.deepEqual(tabView, {
    title: 'notes.md edit',
    info: 'prop-edit-1',
    description: 'Move the meeting to Tuesday',
    mode: 'Inline diff',
  });
  await app.pause(300);
  await app.screenshot('proposal-review');

  await app.clickText(`${CARD('prop-edit-1')} button`, 'Accept');
  await app.waitForText(`${CARD('prop-edit-1')} .decision`, 'Accepted — changes applied');
  assert.equal(readFileSync(join(project, 'notes.md'), 'utf8'), newText);
  await app.waitFor(`return document.querySelector('[data-tab-id="file:notes.md"][aria-selected="true"]')`, 'notes.md active');
  await app.waitFor(`return document.querySelector('.cm-content')?.textContent.includes('Tuesday at ten')`, 'the new text in the editor');
  assert.equal(await app.execute(`return !!document.querySelector('[data-tab-id="proposal:prop-edit-1"]')`), false);
  await app.screenshot('proposal-accepted');
  await app.waitForText('.proposals-panel .empty-state .title', 'No pending proposals');
  const stored = JSON.parse(readFileSync(join(project, '.tuvek_proposals.json'), 'utf8'));
  assert.equal(stored.proposals['prop-edit-1'].status, 'accepted');
});

test('a proposal of two chained edits of one chapter: "Accept All" leaves the chapter with the second edit', async () => {
  const first = '# Chapter One\n\nIt was a cold night.\n';
  const second = '# Chapter One\n\nIt was a cold, clear night.\n';
  const third = '# Chapter One\n\nIt was a cold, clear night. The harbour lay still.\n';
  const project = home.project('Two changes', { 'chapter.md': first });
  const proposal = pendingEdit('prop-chain-1', 'chapter.md', first, second, 'Tighten the opening, then add the harbour');
  proposal.changes.push({
    file_path: 'chapter.md',
    operation: 'edit',
    description: 'Add the harbour',
    new_content: third,
    old_content: second,
  });
  writeShared(join(project, '.tuvek_proposals.json'), { proposals: { 'prop-chain-1': proposal } });
  await openProject(project);
  await app.waitFor(`return !!document.querySelector(arguments[0])`, 'the card', { args: [CARD('prop-chain-1')] });
  assert.equal(await app.execute(`return document.querySelector(arguments[0] + ' .count').title`, CARD('prop-chain-1')), '2 files');

  await app.clickText(`${CARD('prop-chain-1')} button`, 'Accept All');
  await app.waitForText(`${CARD('prop-chain-1')} .decision`, 'Accepted — changes applied');
  assert.equal(readFileSync(join(project, 'chapter.md'), 'utf8'), third);
  await app.waitFor(`return document.querySelector('[data-tab-id="file:chapter.md"][aria-selected="true"]')`, 'chapter.md active');
  await app.waitFor(`return document.querySelector('.cm-content')?.textContent.includes('The harbour lay still.')`, 'the second edit in the editor');
  assert.deepEqual((await app.texts('.toast-title')).filter((title) => title.startsWith('Failed')), [], 'no failure notice');
  await app.pause(300);
  await app.screenshot('accept-two-changes');
  const stored = JSON.parse(readFileSync(join(project, '.tuvek_proposals.json'), 'utf8'));
  assert.equal(stored.proposals['prop-chain-1'].status, 'accepted');
});

test('an outdated proposal: "Suggestion Out of Date", and "Dismiss Proposal" records it rejected with the reason', async () => {
  const project = home.project('Stale', { 'draft.md': 'The text as it is now.\n' });
  writeShared(join(project, '.tuvek_proposals.json'), {
    proposals: {
      'prop-stale-1': pendingEdit('prop-stale-1', 'draft.md', 'The text as Claude read it.\n', 'A better text.\n', 'Tighten the draft'),
    },
  });
  await openProject(project);
  await app.waitFor(`return !!document.querySelector(arguments[0])`, 'the card', { args: [CARD('prop-stale-1')] });
  await app.clickText(`${CARD('prop-stale-1')} button`, 'Accept');
  await app.waitForText(`${CARD('prop-stale-1')} .prompt-title`, 'Suggestion Out of Date');
  assert.match(
    await app.execute(`return document.querySelector(arguments[0] + ' .prompt').textContent`, CARD('prop-stale-1')),
    /This document has changed since Claude made this suggestion:\s*draft\.md/,
  );
  await app.pause(300);
  await app.screenshot('proposal-stale');
  await app.clickText(`${CARD('prop-stale-1')} button`, 'Dismiss Proposal');
  await app.waitForText(`${CARD('prop-stale-1')} .decision`, 'Rejected');
  const stored = JSON.parse(readFileSync(join(project, '.tuvek_proposals.json'), 'utf8'));
  assert.equal(stored.proposals['prop-stale-1'].status, 'rejected');
  assert.equal(stored.proposals['prop-stale-1'].rejection_reason, 'Document changed since proposal was created');
  assert.equal(readFileSync(join(project, 'draft.md'), 'utf8'), 'The text as it is now.\n');
});

const SET_ASIDE_VERSION = 'Earlier text, kept when an interrupted accept was set aside';

/** Opens the History panel (the active file's) unless it is open. */
async function openHistoryPanel() {
  if (!(await app.execute(`return !!document.querySelector('.history-panel')`))) await app.click('[aria-label="History"]');
  await app.waitForText('.history-panel .title', 'Snapshots');
}

test('an accept interrupted on another computer holds its card back until "Set Aside", which waits for its earlier texts to arrive and keeps them in the History; then it can be accepted', async () => {
  const oldText = 'The first draft.\n';
  const halfWay = 'The assistant\'s text, written before the other computer stopped.\n';
  // What an accept that another computer's program began leaves in a synced
  // folder: its journal (registered there, not here) and its staging folder
  // with the journal's nonce and the backups, which may come later.
  const journal = (id, nonce, backups) => JSON.stringify({ proposal_id: id, nonce, phase: 'applying', backups, nonce_file: true });
  const project = home.project('Synced', {
    'draft.md': halfWay,
    'notes/new.md': 'A note the accept made.\n',
    // The other accept had written the outline's new text: its earlier text
    // is lost when its backup never comes.
    'outline.md': 'The outline, done.\n',
    '.tuvek_staging/prop-away-1.journal.json': journal('prop-away-1', 'a'.repeat(32), [
      { path: 'draft.md', kept: '0', change: 'draft.md', placed: null },
      { path: 'notes/new.md', kept: null, change: 'notes/new.md', placed: null },
    ]),
    '.tuvek_staging/prop-away-2.journal.json': journal('prop-away-2', 'c'.repeat(32), [
      { path: 'outline.md', kept: '0', change: 'outline.md', placed: null },
    ]),
  });
  writeShared(join(project, '.tuvek_proposals.json'), {
    proposals: {
      'prop-away-1': pendingEdit('prop-away-1', 'draft.md', halfWay, 'The final text.\n', 'Finish the draft'),
      'prop-away-2': pendingEdit('prop-away-2', 'outline.md', 'The outline.\n', 'The outline, done.\n', 'Finish the outline'),
    },
  });
  await openProject(project);
  const notice = `${CARD('prop-away-1')} [aria-label="Interrupted accept"]`;
  await app.waitFor(`return !!document.querySelector(arguments[0])`, 'the notice on the card', { args: [notice] });
  assert.equal(
    await app.execute(`return document.querySelector(arguments[0] + ' p').textContent`, notice),
    'An accept of this proposal was interrupted on another computer or by another user. Open the project there to finish or undo it. Set Aside leaves the files as they are now and keeps their earlier texts in their History.',
  );
  assert.deepEqual(await app.texts(`${CARD('prop-away-1')} button`), ['Set Aside']);
  await app.pause(300);
  await app.screenshot('set-aside-notice');

  // The staging folder has not arrived yet: nothing is set aside.
  const notArrived = 'The earlier texts of this accept have not all arrived on this computer yet. Try again once the project has synced.';
  await app.clickText(`${CARD('prop-away-1')} button`, 'Set Aside');
  await app.waitForText(`${notice} [role="status"]`, notArrived);
  assert.deepEqual(await app.texts(`${CARD('prop-away-1')} button`), ['Set Aside Anyway', 'Set Aside']);
  assert.ok(readdirSync(join(project, '.tuvek_staging')).includes('prop-away-1.journal.json'));
  await app.pause(300);
  await app.screenshot('set-aside-not-arrived');

  // Once it has, "Set Aside" keeps the earlier text.
  writeTree(join(project, '.tuvek_staging/prop-away-1'), { '.tuvek_nonce': 'a'.repeat(32), '.tuvek_backup/0': oldText });
  await app.clickText(`${CARD('prop-away-1')} button`, 'Set Aside');
  await app.waitFor(`return !document.querySelector(arguments[0])`, 'the notice gone', { args: [notice] });
  await app.waitForText(
    '.toast-title',
    'Set aside. 1 file keeps the suggested text; its earlier text is in its History. The file the suggestion created stays.',
  );
  await app.pause(300);
  await app.screenshot('set-aside-done');
  const aside = readdirSync(join(project, '.tuvek_staging')).filter((name) => name.startsWith('prop-away-1')).sort();
  assert.equal(aside.length, 2);
  assert.match(aside[0], /^prop-away-1\.corrupt\.\d+$/);
  assert.match(aside[1], /^prop-away-1\.journal\.json\.corrupt\.\d+$/);
  assert.equal(readFileSync(join(project, '.tuvek_staging', aside[0], '.tuvek_backup/0'), 'utf8'), oldText);
  assert.equal(readFileSync(join(project, 'draft.md'), 'utf8'), halfWay);

  // The other one's texts never come: "Set Aside Anyway" lets them go.
  const other = `${CARD('prop-away-2')} [aria-label="Interrupted accept"]`;
  await app.clickText(`${CARD('prop-away-2')} button`, 'Set Aside');
  await app.waitForText(`${other} [role="status"]`, notArrived);
  await app.clickText(`${CARD('prop-away-2')} button`, 'Set Aside Anyway');
  await app.waitFor(`return !document.querySelector(arguments[0])`, 'its notice gone', { args: [other] });
  await app.waitForText('.toast-title', 'Set aside. 1 earlier text had not arrived on this computer and was not kept.');
  await app.pause(300);
  await app.screenshot('set-aside-anyway');
  assert.ok(readdirSync(join(project, '.tuvek_staging')).includes(`prop-away-2.set_aside_anyway.${'c'.repeat(32)}`));

  // The History of the changed file shows its earlier text.
  await app.click(`[role="treeitem"][data-path="draft.md"]`);
  await app.waitFor(`return document.querySelector('[data-tab-id="file:draft.md"][aria-selected="true"]')`, 'draft.md open');
  await openHistoryPanel();
  await app.waitFor(`return document.querySelector('.history-panel')?.textContent.includes(arguments[0])`, 'the kept version', {
    args: [SET_ASIDE_VERSION],
  });
  await app.click('.snapshot-card');
  await app.waitFor(`return document.querySelector('[data-tab-id^="version:draft.md:"][aria-selected="true"]')`, 'its snapshot');
  await app.waitFor(`return document.querySelector('.preview.styled .cm-content')?.textContent === 'The first draft.'`, 'the earlier text');
  await app.pause(300);
  await app.screenshot('set-aside-history');

  await app.clickText(`${CARD('prop-away-1')} button`, 'Accept');
  await app.waitForText(`${CARD('prop-away-1')} .decision`, 'Accepted — changes applied');
  assert.equal(readFileSync(join(project, 'draft.md'), 'utf8'), 'The final text.\n');
});

test('an accept interrupted here and set aside on another computer: the earlier text goes to this History, and "Show" opens it', async () => {
  const oldText = 'My own opening paragraph.\n';
  const halfWay = 'The assistant\'s opening, written before this computer stopped.\n';
  const nonce = 'b'.repeat(32);
  const project = home.project('Interrupted here', {
    'essay.md': halfWay,
    // What the other computer left after "Set Aside": the journal and the
    // staging folder, which carries the journal's nonce, renamed aside.
    '.tuvek_staging/prop-here-1.journal.json.corrupt.1700000001': JSON.stringify({
      proposal_id: 'prop-here-1',
      nonce,
      phase: 'applying',
      backups: [{ path: 'essay.md', kept: '0', change: 'essay.md', placed: null }],
      nonce_file: true,
    }),
    '.tuvek_staging/prop-here-1.corrupt.1700000001/.tuvek_nonce': nonce,
    '.tuvek_staging/prop-here-1.corrupt.1700000001/.tuvek_backup/0': oldText,
  });
  writeShared(join(project, '.tuvek_proposals.json'), {
    proposals: { 'prop-here-1': pendingEdit('prop-here-1', 'essay.md', oldText, 'A new opening.\n', 'Rewrite the opening') },
  });
  // This computer's registration of the accept it began.
  const registry = join(home.path, '.local/share/tuvek/accepts');
  writeTree(registry, {
    [`${nonce}.json`]: JSON.stringify({ project: realpathSync(project), device: 0, inode: 0, proposal_id: 'prop-here-1' }),
  });

  await openProject(project);
  const text =
    'An accept of a proposal that was interrupted here was set aside on another computer. The files keep the texts they have now; their earlier texts are in their History.';
  await app.waitForText('.toast-title', text);
  await app.pause(300);
  await app.screenshot('set-aside-elsewhere');
  assert.deepEqual(readdirSync(registry), []);
  assert.deepEqual(await app.history('essay.md'), [['external_change', SET_ASIDE_VERSION, oldText]]);

  await app.clickText('.toast button', 'Show');
  await app.waitFor(`return document.querySelector('[data-tab-id="file:essay.md"][aria-selected="true"]')`, 'essay.md open');
  await app.waitFor(`return document.querySelector('.history-panel')?.textContent.includes(arguments[0])`, 'its History', {
    args: [SET_ASIDE_VERSION],
  });
  await app.pause(300);
  await app.screenshot('set-aside-elsewhere-shown');
});

test('without a server status the connect banner shows; a fresh status of an outdated server brings the warning', async () => {
  const project = home.project('Connect', { 'a.md': '# A\n' });
  await openProject(project);
  await app.waitFor(`return !!document.querySelector('[data-tour="mcp-connect"]')`, 'the connect banner');
  await app.clickText('[data-tour="mcp-connect"] button', 'Having trouble?');
  await app.waitFor(`return !!document.querySelector('[data-tour="mcp-connect"] .tips')`, 'the tips');
  await app.pause(300);
  await app.screenshot('assistant-connect');

  // Dismissed, the banner leaves the status bar's item, whose popover takes the focus and gives it back.
  await app.click('[data-tour="mcp-connect"] button[aria-label="Dismiss"]');
  await app.click('button[aria-label="Claude not connected"]');
  const popover = '[role="dialog"][aria-label="Claude connection details"]';
  await app.waitFor(`return !!document.activeElement?.closest(arguments[0])`, 'the focus in the popover', { args: [popover] });
  assert.deepEqual(await app.texts(`${popover} button`), ['', 'Reinstall extension']);
  await app.pause(300);
  await app.screenshot('assistant-not-connected');
  await app.keys('\uE00C');
  await app.waitFor(`return !document.querySelector(arguments[0])`, 'the popover closed by Escape', { args: [popover] });
  assert.equal(await app.execute(`return document.activeElement?.getAttribute('aria-label')`), 'Claude not connected');

  home.writeAssistantStatus({ mcp_version: '1.0.2' });
  await app.waitFor(
    `return document.querySelector('[role="alert"] strong')?.textContent === 'Claude Extension needs updating.'`,
    'the warning banner',
  );
  assert.equal(await app.execute(`return !!document.querySelector('[data-tour="mcp-connect"]')`), false);
  assert.ok(await app.execute(`return [...document.querySelectorAll('[role="alert"] button')].some((b) => b.textContent.trim() === 'Update')`));
  await app.pause(300);
  await app.screenshot('assistant-banners');
  assert.equal(home.preferences().onboarding_banner_dismissed, true);
});

test('the settings: "Proposal Storage" with its statistics, "Prune Now" removing an old decision, and "Claude Integration"', async () => {
  const project = home.project('Settings', { 'a.md': '# A\n' });
  const decided = pendingEdit('prop-old-1', 'a.md', '# A\n', '# B\n', 'An old decision');
  decided.status = 'rejected';
  decided.timestamp = new Date(Date.now() - 40 * 86_400_000).toISOString();
  writeShared(join(project, '.tuvek_proposals.json'), { proposals: { 'prop-old-1': decided } });
  await openProject(project);
  await app.keys(Keys.Control, ',');
  // An earlier flow of this home has seen a server program: the sections open collapsed.
  await app.clickText('.section-header', 'Claude Integration');
  await app.waitFor(`return !!document.querySelector('[data-section="claude_integration"] .integration')`, 'the integration section');
  await app.clickText('.section-header', 'Proposal Storage');
  await app.waitFor(`return !!document.querySelector('[data-section="proposal_storage"] .stats-box')`, 'the statistics');
  const day = await app.execute(`return new Date(arguments[0]).toLocaleDateString()`, decided.timestamp);
  const [total, size, pending, history, oldest, newest] = await app.texts('[data-section="proposal_storage"] .stats-box dd');
  assert.deepEqual([total, pending, history, oldest, newest], ['1', '0', '1', day, day]);
  assert.match(size, /^\d+ B$/);
  await app.clickText('[data-section="proposal_storage"] button', 'Prune Now');
  // Past the 30-day age limit: the decided proposal goes, and the statistics follow.
  await app.waitForText('[data-section="proposal_storage"] .result', 'Deleted 1 proposal(s)');
  await app.waitFor(
    `return document.querySelector('[data-section="proposal_storage"] .stats-box dd')?.textContent === '0'`,
    'the statistics reloaded',
  );
  assert.deepEqual(JSON.parse(readFileSync(join(project, '.tuvek_proposals.json'), 'utf8')).proposals, {});
  await app.execute(`document.querySelector('[data-section="proposal_storage"]').scrollIntoView()`);
  await app.pause(300);
  await app.screenshot('proposal-settings');
});
