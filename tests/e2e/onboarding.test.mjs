// The first start and the texts shipped with the program: the terms dialog
// on a fresh home, What's New after an update; a start whose preferences
// file does not parse; the tour's connect card when the hand-off fails.

import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, Keys, PROJECT_FRAME, TestHome, WELCOME } from './support.mjs';
import { stopUpdateServer, updateServer } from './update-server.mjs';

let home;
let app;

afterEach(async () => {
  await app?.close();
  app = undefined;
  stopUpdateServer();
  home?.dispose();
});

const BUTTON = '[aria-labelledby="terms-title"] .modal-footer .btn-primary';
const TOUR_CARD = '[aria-label="Onboarding tour"] .tour-card';

test('a fresh home: the terms are agreed one by one, then "Get Started" opens the starter project and the guided tour', async () => {
  home = new TestHome({ fresh: true });
  app = await App.launch(home);
  await app.waitForText('#terms-title', 'Welcome to Tuvek');
  await app.waitFor(`return !document.querySelector(arguments[0]).disabled`, 'the texts loaded', { args: [BUTTON] });
  assert.match(await app.execute(`return document.querySelector('.legal h1').textContent`), /Terms of Use/);
  await app.screenshot('terms-dialog');
  // Escape is held at the dialog.
  await app.keys('\uE00C');
  assert.equal(await app.execute(`return !!document.querySelector('#terms-title')`), true);

  await app.clickText(BUTTON, 'I Agree');
  await app.waitFor(`return document.querySelector('[role="tab"][aria-selected="true"]').textContent.includes('Privacy Policy')`, 'the privacy tab');
  await app.clickText(BUTTON, 'I Agree');
  await app.waitForText(BUTTON, 'Get Started');
  assert.deepEqual(await app.texts('[role="tab"]'), ['Terms of Use ✓', 'Privacy Policy ✓']);
  await app.clickText(BUTTON, 'Get Started');

  await app.waitFor(`return !document.querySelector('#terms-title')`, 'the dialog to close');
  await app.waitFor(PROJECT_FRAME, 'the starter project');
  const saved = await home.waitForPreferences((p) => p.terms_accepted === true && /Tuvek Starter Project$/.test(p.last_project_path ?? ''), 'the acceptance and the starter project');
  // A first installation records its own version without showing its notes.
  assert.equal(saved.whats_new_last_seen_version, '1.0.5');
  assert.equal(await app.execute(`return !!document.querySelector('#whats-new-title')`), false);
  await app.waitFor(`return document.querySelector('.sidebar-left')?.textContent.includes('Tuvek Starter Project')`, 'the starter project in the tree');

  // The guided tour starts on the project: its welcome card in the middle of the window.
  await app.waitForText(`${TOUR_CARD} button`, "Let's go");
  await app.pause(400);
  const welcome = await app.execute(`
    const box = document.querySelector('.tour-card').getBoundingClientRect();
    return { dx: box.left + box.width / 2 - innerWidth / 2, dy: box.top + box.height / 2 - innerHeight / 2 };`);
  assert.ok(Math.abs(welcome.dx) <= 1 && Math.abs(welcome.dy) <= 1, `the welcome card is off centre by ${JSON.stringify(welcome)}`);
  await app.screenshot('terms-tour');

  // Step 3 puts the spotlight round the file tree and its card beside it.
  await app.clickText(`${TOUR_CARD} button`, "Let's go");
  for (const title of ['Welcome! This Is Your Editor', 'And Claude Works Here Too']) {
    await app.waitForText(`${TOUR_CARD} h2`, title);
    await app.pause(350); // WebDriver reads no text while the card fades in.
    await app.clickText(`${TOUR_CARD} button`, 'Next');
  }
  await app.waitForText(`${TOUR_CARD} h2`, 'Your Files');
  // The spotlight slides over from the editor: wait for it to stand 8 px round the panel, the card 16 px to its right.
  await app.waitFor(`
    const panel = document.querySelector('[data-tour="files"]')?.getBoundingClientRect();
    const light = document.querySelector('.tour-spotlight')?.getBoundingClientRect();
    const card = document.querySelector('.tour-card').getBoundingClientRect();
    const near = (a, b) => Math.abs(a - b) < 1;
    return panel && light && near(light.top, Math.max(0, panel.top - 8)) && near(light.right, panel.right + 8) &&
      near(light.bottom, panel.bottom + 8) && near(card.left, panel.right + 16);`, 'the spotlight round the file tree');
  await app.pause(300);
  await app.screenshot('tour-files');

  // Without the assistant the tour ends on the connect card.
  for (const title of ['Your Files', 'Adding Files', 'The Proposals Panel']) {
    await app.waitForText(`${TOUR_CARD} h2`, title);
    await app.pause(350); // WebDriver reads no text while the card fades in.
    // "Adding Files" also pulses round the new-file button.
    if (title === 'Adding Files') await app.waitFor(`return !!document.querySelector('.tour-second-highlight')`, 'the new-file button highlighted');
    await app.clickText(`${TOUR_CARD} button`, 'Next');
  }
  await app.waitForText(`${TOUR_CARD} h2`, 'Connect Your Claude');
  await app.pause(400);
  await app.screenshot('tour-connect');

  // Escape once: "Tour Skipped"; twice: the tour is done and stays done.
  await app.keys('\uE00C');
  await app.waitForText(`${TOUR_CARD} h2`, 'Tour Skipped');
  await app.pause(400);
  await app.screenshot('tour-skipped');
  await app.keys('\uE00C');
  await app.waitFor(`return !document.querySelector('[aria-label="Onboarding tour"]')`, 'the tour to close');
  const done = await home.waitForPreferences((p) => p.onboarding_tour_version === '1', 'the tour version');
  assert.equal(done.onboarding_tour_completed, true);
});

test('after an update What\'s New shows the shipped notes once; "Got it" records the version', async () => {
  home = new TestHome();
  home.writePreferences({ whats_new_last_seen_version: '1.0.4' });
  app = await App.launch(home);
  await app.waitForText('#whats-new-title', "What's New in Tuvek v1.0.5");
  const notes = await app.execute(`
    const body = document.querySelector('.notes');
    return { h1: body.querySelectorAll('h1').length, h3: [...body.querySelectorAll('h3')].map((e) => e.textContent), bold: body.querySelector('li strong')?.textContent };`);
  assert.deepEqual(notes, { h1: 0, h3: ['Writing with the assistant', 'Your documents'], bold: 'Proposals' });
  await app.waitFor(`return document.activeElement?.textContent === 'Got it'`, '"Got it" focused');
  await app.screenshot('whats-new');
  await app.clickText('.modal-footer button', 'Got it');
  await app.waitFor(`return !document.querySelector('#whats-new-title')`, 'the dialog to close');
  await home.waitForPreferences((p) => p.whats_new_last_seen_version === '1.0.5', 'the version seen');

  // The gear menu is there only with a project; the event opens the notes on demand.
  await app.execute(`window.dispatchEvent(new CustomEvent('tuvek-show-changelog'))`);
  await app.waitForText('#whats-new-title', "What's New in Tuvek v1.0.5");
  await app.waitFor(`return document.activeElement?.textContent === 'Got it'`, '"Got it" focused again');
  await app.keys('\uE00C');
  await app.waitFor(`return !document.querySelector('#whats-new-title')`, 'Escape to close it');
});

test('Settings: About shows the versions and the licence texts; Updates, "Check for Update" against a server offering nothing shows "Up to date!" and saves the check time', async () => {
  home = new TestHome();
  const project = home.project('Notes', { 'a.md': '# A\n' });
  const answers = await updateServer(home.path, { version: '1.0.5', published_at: '2026-12-01T00:00:00Z', downloads: {} });
  app = await App.launch(home, { answers: { ...answers, TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
  await app.click('.welcome button.btn-primary');
  await app.waitFor(PROJECT_FRAME, 'the project');
  // The test build has no update key, so its own self-updater cannot check: stand in for one that offers nothing.
  await app.execute(`
    const channel = window.webkit.messageHandlers.tuvek;
    const real = channel.postMessage.bind(channel);
    channel.postMessage = (message) => (message.name === 'plugin:updater|check' ? Promise.resolve('onull') : real(message));`);
  await app.keys(Keys.Control, ',');
  await app.waitForText('.settings-title', 'Settings');
  await app.waitFor(`return !!document.querySelector('[data-section="updates"]')`, 'the Updates section');
  await app.execute(`document.querySelector('[data-section="updates"]').scrollIntoView()`);
  await app.click('[data-section="updates"] .section-header');
  await app.waitForText('[data-section="updates"] .version', 'v1.0.5');
  // "Up to date!" shows for 3 s only: an observer armed before the click records it.
  await app.execute(`
    window.__seen = [];
    new MutationObserver(() => {
      const text = document.querySelector('[data-section="updates"] .actions')?.textContent.trim();
      if (text && window.__seen.at(-1) !== text) window.__seen.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
  const clickedAt = Date.now();
  await app.clickText('[data-section="updates"] button', 'Check for Update');
  await app.waitFor(`return window.__seen.includes('✓ Up to date!')`, '"Up to date!"');
  await app.screenshot('about-updates');
  const saved = await home.waitForPreferences((p) => typeof p.update_check_last_time === 'number', 'the check time');
  assert.ok(saved.update_check_last_time >= clickedAt - 1000, `${saved.update_check_last_time} vs ${clickedAt}`);
  await app.waitForText('[data-section="updates"] button', 'Check for Update');

  // About: the versions, the list of components, the full licence texts.
  await app.execute(`document.querySelector('[data-section="about"]').scrollIntoView()`);
  await app.click('[data-section="about"] .section-header');
  await app.waitForText('[data-section="about"] .desktop-version', 'v1.0.5');
  assert.deepEqual(await app.texts('[data-section="about"] .mcp-version'), ['Not detected']);
  await app.clickText('[data-section="about"] button', 'Open Source Licenses');
  await app.waitFor(`return document.querySelectorAll('[data-section="about"] .licenses li').length > 10`, 'the list of components');
  const linked = await app.execute(`return [...document.querySelectorAll('[data-section="about"] .licenses li a')]
    .map((a) => [a.textContent.trim(), a.getAttribute('href'), a.target])`);
  assert.ok(linked.some(([name, href, target]) => name === 'svelte' && /^https:/.test(href) && target === '_blank'), JSON.stringify(linked));
  await app.execute(`document.querySelector('[data-section="about"]').scrollIntoView({ block: 'start' })`);
  await app.screenshot('about');
  await app.clickText('[data-section="about"] button', 'View Full License Texts');
  await app.waitFor(`return document.querySelector('[role="dialog"] pre.license-text')?.textContent.startsWith('# Open-source licences')`,
    'the licence texts');
  await app.waitFor(`return document.activeElement?.textContent.trim() === 'Close'`, '"Close" focused');
  await app.screenshot('about-licenses');
  await app.keys(Keys.Escape);
  await app.waitFor(`return !document.querySelector('pre.license-text')`, 'Escape to close the licence texts');
});

const NOTICE = 'Your preferences could not be read, so the defaults are in use. A copy of the old file was kept.';

test('a broken preferences file: one notice, a copy kept, and a changed setting survives a restart', async () => {
  home = new TestHome();
  const project = home.project('Notes', { 'a.md': '# A\n' });
  const broken = '{\n  "theme": "light",\n  "tab_size": ';
  const data = join(home.path, '.tuvek');
  writeFileSync(join(data, 'preferences.json'), broken);

  app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
  await app.waitForText('.toast-title', NOTICE);
  await app.pause(300); // past the toast's entry animation
  await app.screenshot('prefs-broken');
  assert.equal((await app.texts('.toast-title')).length, 1, 'one notice');
  const copies = readdirSync(data).filter((name) => name.startsWith('preferences.json.corrupt.'));
  assert.equal(copies.length, 1, copies.join(', '));
  assert.equal(readFileSync(join(data, copies[0]), 'utf8'), broken);
  assert.equal(home.preferences().theme, 'dark', 'the file now holds the defaults');

  // The settings panel shows the defaults and its change is saved.
  await app.click('.welcome button.btn-primary');
  await app.waitFor(PROJECT_FRAME, 'the project');
  // Under the defaults the onboarding has not run, so the project gets its starter documents and
  // opens the welcome file last: settings open after it, or the welcome file would take their place.
  await app.waitFor(`return !!document.querySelector('[role="tab"][data-tab-id="file:Starter_Document.md"]')`, 'the welcome file');
  await app.keys(Keys.Control, ',');
  await app.waitFor(`return !!document.querySelector('[data-section="appearance"]')`, 'the settings, drawn from the defaults');
  await app.click('[data-section="appearance"] .section-header');
  await app.waitFor(`return !!document.querySelector('[data-section="appearance"] select')`, 'the theme choice');
  await app.execute(`
    const select = document.querySelector('[data-section="appearance"] select');
    select.value = 'light';
    select.dispatchEvent(new Event('change', { bubbles: true }));`);
  await app.waitFor(`return document.documentElement.dataset.theme === 'light'`, 'the light theme');
  await home.waitForPreferences((saved) => saved.theme === 'light', 'the light theme saved');
  await app.close();

  app = await App.launch(home, { ready: `return document.documentElement.dataset.theme === 'light'` });
  assert.deepEqual(await app.texts('.toast-title'), [], 'no notice after the restart');
  assert.equal(readdirSync(data).filter((name) => name.startsWith('preferences.json.corrupt.')).length, 1);
});

const PROMPT = '[aria-labelledby="first-collaboration-title"]';

test('a failed hand-off: its error with "Try Again" and "Continue anyway"; the prompt waits for the connection', async () => {
  home = new TestHome();
  home.writePreferences({ onboarding_tour_version: null, onboarding_walkthrough_completed: false });
  const project = home.project('Notes', { 'a.md': '# A\n' });
  app = await App.openProject(home, project);

  await app.waitForText(`${TOUR_CARD} button`, "Let's go");
  await app.pause(350); // WebDriver reads no text while the card fades in.
  await app.clickText(`${TOUR_CARD} button`, "Let's go");
  for (const title of ['Welcome! This Is Your Editor', 'And Claude Works Here Too', 'Your Files', 'Adding Files', 'The Proposals Panel']) {
    await app.waitForText(`${TOUR_CARD} h2`, title);
    await app.pause(350);
    await app.clickText(`${TOUR_CARD} button`, 'Next');
  }
  await app.waitForText(`${TOUR_CARD} h2`, 'Connect Your Claude');
  await app.pause(350);
  await app.clickText(`${TOUR_CARD} button`, 'Connect Claude');

  await app.waitForText(`${TOUR_CARD} h2`, "Couldn't Connect Claude");
  const error = await app.execute(`return document.querySelector(arguments[0] + ' .connect-error').textContent`, TOUR_CARD);
  assert.match(error, /^Extension file not found at: /);
  assert.deepEqual(
    await app.execute(`return [...document.querySelectorAll(arguments[0] + ' button')].map((b) => b.textContent.trim()).filter((t) => t !== 'Skip tour')`, TOUR_CARD),
    ['Try Again', 'Continue anyway'],
  );
  assert.equal(await app.execute(`return document.body.textContent.includes('Waiting for Connection')`), false);
  await app.pause(400);
  await app.screenshot('tour-connect-failed');

  await app.clickText(`${TOUR_CARD} button`, 'Continue anyway');
  await app.waitFor(`return !document.querySelector('[aria-label="Onboarding tour"]')`, 'the tour to end');
  await home.waitForPreferences((saved) => saved.onboarding_tour_version === '1' && saved.onboarding_walkthrough_step === 6, 'the tour done, the prompt due');
  await app.pause(2500); // past a poll of the assistant's status
  assert.equal(await app.execute(`return !!document.querySelector(arguments[0])`, PROMPT), false, 'no prompt without the assistant');

  // The assistant's server program announces itself: now the prompt asks for the paste.
  home.writeAssistantStatus();
  await app.waitFor(`return !!document.querySelector(arguments[0])`, 'the prompt once connected', { timeoutMs: 10000, args: [PROMPT] });
});
