// An update offered in the real window: the gear menu's check, the status
// bar's update item and its popover, the download, and the banner that asks
// for the restart; and a build without an update host, which says so.

import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { App, PROJECT_FRAME, TestHome, WELCOME } from './support.mjs';
import { stopUpdateServer, updateServer } from './update-server.mjs';

let home;
let app;

afterEach(async () => {
  await app?.close();
  app = undefined;
  stopUpdateServer();
  home?.dispose();
});

/**
 * The test build carries no update key, so its self-updater never offers a
 * release. This stands in for it inside the page: the shell's message
 * channel answers the self-updater's calls (an offer of 1.0.6, and a
 * download of 15 MB that sends half, then waits for `__finishDownload()`),
 * and passes every other call to the shell. The core's manifest check still
 * goes to the loopback server.
 */
const SELF_UPDATER = `
  const channel = window.webkit.messageHandlers.tuvek;
  const real = channel.postMessage.bind(channel);
  const send = (event) => window.__TUVEK__.dispatch('tuvek://updater-download', JSON.stringify(event));
  channel.postMessage = (message) => {
    if (message.name === 'plugin:updater|check') {
      return Promise.resolve('o' + JSON.stringify({ version: '1.0.6', body: 'Faster start-up.\\nThe search panel keeps its place.' }));
    }
    if (message.name === 'plugin:updater|download') {
      send({ event: 'Started', data: { contentLength: 15728640 } });
      send({ event: 'Progress', data: { chunkLength: 7864320 } });
      return new Promise((resolve) => {
        window.__finishDownload = () => {
          send({ event: 'Progress', data: { chunkLength: 7864320 } });
          send({ event: 'Finished' });
          resolve('onull');
        };
      });
    }
    return real(message);
  };
  return channel.postMessage !== real;`;

const ITEM = '.status-bar button[aria-label^="Update status: "]';
const POPOVER = '[role="dialog"][aria-label="Update details"]';
const MENU_ENTRY = '.menu [role="menuitem"]:nth-of-type(3)';

test('an update offered: the menu finds it, the status bar and its popover show it, the download ends in the restart banner', async () => {
  home = new TestHome();
  const project = home.project('Notes', { 'a.md': '# A\n' });
  const answers = await updateServer(home.path, {
    version: '1.0.6',
    published_at: '2026-12-10T00:00:00Z',
    release_notes_url: 'https://updates.example/notes/1.0.6',
    downloads: { 'linux-x86_64': { url: 'https://updates.example/tuvek-1.0.6.tar.gz', size: 15728640 } },
  });
  app = await App.launch(home, { answers: { ...answers, TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
  await app.click('.welcome button.btn-primary');
  await app.waitFor(PROJECT_FRAME, 'the project');
  assert.equal(await app.execute(SELF_UPDATER), true, 'the stand-in self-updater is in place');

  // Nothing known yet: no status item, the gear without its badge.
  assert.equal(await app.execute(`return document.querySelector(arguments[0])`, ITEM), null);
  assert.equal(await app.execute(`return document.querySelector('[data-tour="settings-gear"]').title`), 'Menu');

  // The menu's check finds the update and stays open on "Install update".
  await app.click('[data-tour="settings-gear"]');
  await app.waitForText(`${MENU_ENTRY} .menu-label`, 'Check for updates');
  await app.click(MENU_ENTRY);
  await app.waitForText(`${MENU_ENTRY} .menu-label`, 'Install update');
  assert.equal(await app.execute(`return document.querySelector('[data-tour="settings-gear"]').title`), 'Menu - Update available!');
  await app.screenshot('update-menu');
  await app.keys('\uE00C');

  await app.waitForText(ITEM, 'v1.0.6 available');
  await app.click(ITEM);
  await app.waitFor(`return !!document.querySelector(arguments[0])`, 'the update popover', { args: [POPOVER] });
  const versions = await app.execute(`return document.querySelector(arguments[0] + ' .versions').textContent.replace(/\\s+/g, ' ').trim()`, POPOVER);
  assert.equal(versions, 'Current: v1.0.5 v1.0.6');
  // "Release Notes" comes from the core's manifest on the loopback server.
  assert.deepEqual(await app.texts(`${POPOVER} .actions button`), ['Download Update', 'Release Notes']);
  await app.screenshot('update-available');

  await app.clickText(`${POPOVER} button`, 'Download Update');
  await app.waitForText(`${POPOVER} .progress-line span:last-child`, '8 / 15 MB');
  await app.waitForText(ITEM, 'Downloading... 50%');
  await app.screenshot('update-downloading');
  await app.execute(`window.__finishDownload()`);

  await app.waitForText('.update-banner .text', 'Tuvek v1.0.6 is ready. Restart to complete the update.');
  await app.waitForText(ITEM, 'Update ready');
  await app.waitForText(`${POPOVER} button`, 'Restart to Update');
  await app.keys('\uE00C');
  await app.waitFor(`return !document.querySelector(arguments[0])`, 'the popover closed by Escape', { args: [POPOVER] });
  await app.screenshot('update-ready');

  // "Restart Now" asks first; "Not Now" leaves everything as it was.
  await app.clickText('.update-banner button', 'Restart Now');
  await app.waitForText('[role="dialog"] h3', 'Restart to update?');
  await app.clickText('[role="dialog"] button', 'Not Now');
  await app.waitFor(`return ![...document.querySelectorAll('[role="dialog"]')].some((e) => e.textContent.includes('Restart to update?'))`, 'the dialog closed');

  // A dismissal holds.
  await app.click('.update-banner button[aria-label="Dismiss update banner"]');
  await app.waitFor(`return !document.querySelector('.update-banner')`, 'the banner dismissed');
  await app.waitForText(ITEM, 'Update ready');
});

test('a build without an update host: one plain note everywhere, the version written out, no check and no dead button', async () => {
  home = new TestHome();
  const project = home.project('Notes', { 'a.md': '# A\n' });
  app = await App.launch(home, { answers: { TUVEK_TEST_PICK_FOLDER: project }, ready: WELCOME });
  await app.click('.welcome button.btn-primary');
  await app.waitFor(PROJECT_FRAME, 'the project');

  // Settings › Updates: the version, the note in the plain text colour, no
  // button, and of the update settings only "What's New" after updates.
  await app.keys('\uE009', ',');
  await app.waitForText('.settings-title', 'Settings');
  await app.waitFor(`return !!document.querySelector('[data-section="updates"]')`, 'the Updates section');
  await app.execute(`document.querySelector('[data-section="updates"]').scrollIntoView()`);
  await app.click('[data-section="updates"] .section-header');
  await app.waitForText('[data-section="updates"] .actions .note', 'Updates are not available in this build');
  assert.equal(await app.execute(`return document.querySelector('[data-section="updates"] .version').textContent`), 'v1.0.5');
  assert.deepEqual(await app.texts('[data-section="updates"] .actions button'), []);
  assert.equal(await app.execute(`return document.querySelectorAll('[data-section="updates"] [role="switch"]').length`), 1);
  const colours = await app.execute(`
    const note = getComputedStyle(document.querySelector('[data-section="updates"] .actions .note')).color;
    const probe = document.createElement('span');
    probe.style.color = 'var(--tuvek-status-danger-text)';
    document.body.append(probe);
    const danger = getComputedStyle(probe).color;
    probe.remove();
    return [note, danger];`);
  assert.notEqual(colours[0], colours[1], 'the note is not in the danger colour');

  // The gear menu: the same note with the version in place of the update
  // entry; pressing it starts nothing.
  await app.click('[data-tour="settings-gear"]');
  await app.waitForText('.menu .menu-note .note-text > span:first-child', 'Updates are not available in this build');
  await app.waitForText('.menu .menu-note .note-version', 'Tuvek v1.0.5');
  await app.click('.menu .menu-note');
  assert.equal(await app.execute(`return !!document.querySelector('.menu')`), true, 'the menu stays open on the note');
  // No update item in the status bar, and none ever comes: no check runs.
  await app.pause(3000);
  assert.equal(await app.execute(`return document.querySelector('.status-bar button[aria-label^="Update status: "]')`), null);
  await app.screenshot('updates-unavailable');
  const preferences = (await app.invoke('get_preferences', {})).value;
  assert.equal(preferences.update_check_last_time, null, 'no check was made');
});
