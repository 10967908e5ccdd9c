// The settings panel, the activity bar and the keyboard-shortcuts modal in
// the real window, with a real project open: what they change reaches the
// page at once and preferences.json soon after, and nothing else there moves.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { App, Keys, PROJECT_FRAME, TestHome, WELCOME } from './support.mjs';

let home;
let app;

before(async () => {
  home = new TestHome();
  const project = home.project('Field Notes', { 'notes/today.md': '# Today\n', 'README.md': 'Read me\n' });
  app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
  await app.click('.welcome button.btn-primary');
  await app.waitFor(PROJECT_FRAME, 'the project frame');
});

after(async () => {
  await app?.close();
  home?.dispose();
});

/** The file once the saves of opening a project are over (two reads 800 ms apart agree). */
async function settledPreferences() {
  let before = JSON.stringify(home.preferences());
  for (;;) {
    await app.pause(800);
    const now = JSON.stringify(home.preferences());
    if (now === before) return JSON.parse(now);
    before = now;
  }
}

/** The centre of the first element matching `selector`, in viewport pixels. */
function centre(selector) {
  return app.execute(
    `const box = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };`,
    selector,
  );
}

/** Pointer actions of the mouse, in viewport pixels. */
function pointer(...actions) {
  return app.session.command('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
  });
}

const moveTo = ({ x, y }, duration = 0) => ({ type: 'pointerMove', origin: 'viewport', x, y, duration });

test('Ctrl+, opens the settings; the text-size slider at 18 sizes the page at once and saves only text_size', async () => {
  const before = await settledPreferences();
  await app.keys(Keys.Control, ',');
  await app.waitForText('.settings-title', 'Settings');
  await app.waitFor(`return !!document.querySelector('.settings-section')`, 'the sections');
  await app.clickText('.section-header', 'Editor');
  await app.execute(`document.querySelector('input[type="range"]').focus()`);
  await app.keys(Keys.ArrowRight);
  await app.keys(Keys.ArrowRight);
  assert.equal(await app.execute(`return document.querySelector('input[type="range"]').value`), '18');
  assert.equal(await app.execute(`return getComputedStyle(document.body).fontSize`), '18px');

  const saved = await home.waitForPreferences((file) => file.text_size === 18, 'text_size 18');
  assert.deepEqual({ ...saved, text_size: before.text_size }, before);
  await app.screenshot('settings');
});

test('History shows the right sidebar, Proposals dragged to the right group, Ctrl+1 hides Files: the layout is saved', async () => {
  await app.click('button[aria-label="History"]');
  await app.waitFor(`return !!document.querySelector('.sidebar-right [data-tour="history"]')`, 'the right sidebar');

  // Press and move past the threshold; the groups show their captions once the drag is under way.
  const from = await centre('[data-panel-icon="proposals"] button');
  await pointer(moveTo(from), { type: 'pointerDown', button: 0 }, moveTo({ x: from.x, y: from.y + 12 }, 100));
  await app.waitFor(`return !!document.querySelector('.caption')`, 'the drag to start');
  const below = await app.execute(
    `const box = document.querySelector('[aria-label="Right sidebar panels"]').getBoundingClientRect();
     return { x: Math.round(box.left + box.width / 2), y: Math.round(box.bottom - 3) };`,
  );
  await pointer(moveTo(below, 200));
  await app.waitFor(`return !!document.querySelector('[data-panel-icon="links"] .drop-bar.below')`, 'the drop bar below "links"');
  await app.screenshot('activity-bar-drag');
  await pointer({ type: 'pointerUp', button: 0 });
  await app.waitFor(
    `return [...document.querySelectorAll('[aria-label="Right sidebar panels"] [data-panel-icon]')].map((e) => e.dataset.panelIcon).join() === 'toc,history,links,proposals'`,
    'proposals at the end of the right group',
  );

  await app.keys(Keys.Control, '1');
  await app.waitFor(`return !document.querySelector('.sidebar-left')`, 'the left sidebar to close');
  assert.equal(await app.execute(`return document.querySelector('button[aria-label="Files"]').title`), 'Files (Ctrl+1)');
  assert.equal(
    await app.execute(`return document.querySelector('button[aria-label="Proposals"]').title`),
    'Proposals (Ctrl+6)',
  );

  const saved = await home.waitForPreferences((file) => {
    const panel = (id) => file.panel_layout.panels.find((each) => each.id === id);
    return panel('proposals').side === 'right' && panel('files').visible === false && panel('history').visible;
  }, 'the new layout');
  const right = saved.panel_layout.panels
    .filter((panel) => panel.side === 'right')
    .sort((a, b) => a.order - b.order)
    .map((panel) => [panel.id, panel.visible]);
  assert.deepEqual(right, [
    ['toc', false],
    ['history', true],
    ['links', false],
    ['proposals', true],
  ]);
  await app.screenshot('activity-bar');

  // The gear menu opens above the gear; Escape closes it and the gear keeps the focus.
  await app.click('[data-tour="settings-gear"]');
  await app.waitFor(`return !!document.querySelector('[role="menu"]')`, 'the menu');
  await app.pause(200);
  await app.screenshot('gear-menu');
  await app.keys(Keys.Escape);
  await app.waitFor(`return !document.querySelector('[role="menu"]')`, 'the menu to close');
  assert.equal(await app.execute(`return document.activeElement.dataset.tour`), 'settings-gear');
});

test('Ctrl+/ shows the keyboard shortcuts with Ctrl, Shift and Alt caps; Escape closes them', async () => {
  await app.execute(`document.activeElement?.blur()`);
  await app.keys(Keys.Control, '/');
  await app.waitForText('#shortcuts-title', 'Keyboard Shortcuts');
  const caps = new Set(await app.texts('[role="dialog"] kbd'));
  for (const cap of ['Ctrl', 'Shift', 'Alt']) assert.ok(caps.has(cap), `a "${cap}" key cap`);
  assert.ok(!caps.has('⌘'));
  await app.waitFor(`return document.activeElement?.textContent.trim() === 'Done'`, '"Done" to have the focus');
  await app.pause(200);
  await app.screenshot('shortcuts');
  await app.keys(Keys.Escape);
  await app.waitFor(`return !document.querySelector('#shortcuts-title')`, 'the modal to close');
});
