// A preferences file that does not parse: the page runs on the defaults and
// says so, the core keeps a copy of the old file, and a setting changed
// afterwards is still there after a restart.

import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, Keys, PROJECT_FRAME, TestHome, WELCOME } from './support.mjs';

let home;
let app;

afterEach(async () => {
  await app?.close();
  app = undefined;
  home?.dispose();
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
