// Settings, Onboarding: "Restart Tour" replays the tour over the open project.

import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { App, Keys, TestHome } from './support.mjs';

let home;
let app;

afterEach(async () => {
  await app?.close();
  app = undefined;
  home?.dispose();
});

const SECTION = '[data-section="onboarding"]';

test('"Restart Tour" puts the starter documents back, opens the starter document for good and clears the tour on disk', async () => {
  home = new TestHome();
  const project = home.project('Replay', { 'notes.md': '# Notes\n' });
  app = await App.openProject(home, project);
  await app.keys(Keys.Control, ',');
  await app.waitForText(`${SECTION} .section-header`, 'Onboarding');
  // Expanded unless this home folded it before.
  if (!(await app.execute(`return !!document.querySelector(arguments[0] + ' .section-body')`, SECTION))) {
    await app.clickText('.section-header', 'Onboarding');
  }
  await app.waitForText(`${SECTION} p`, 'Replay the guided tour introducing the Tuvek interface.');
  await app.execute(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })`, SECTION);
  await app.pause(300);
  await app.screenshot('onboarding-settings');

  await app.clickText(`${SECTION} button`, 'Restart Tour');
  await app.waitFor(
    `const tab = document.querySelector('.tab.active'); return tab && tab.dataset.tabId === 'file:Starter_Document.md' && !tab.classList.contains('preview')`,
    'the starter document open, not as a preview',
  );
  for (const name of ['Starter_Document.md', 'Welcome.md', 'Markdown_Formatting_Basics.md']) {
    assert.ok(existsSync(join(project, name)), `${name} written`);
  }
  await app.waitFor(
    `return !!document.querySelector('[role="treeitem"][data-path="Welcome.md"]')`,
    'the file tree showing the starter documents',
  );
  const saved = await home.waitForPreferences(
    (file) => file.onboarding_tour_version == null && file.onboarding_walkthrough_completed === false,
    'the onboarding cleared',
  );
  assert.equal(saved.onboarding_tour_version ?? null, null);
  assert.equal(saved.onboarding_tour_completed, false);
  assert.equal(saved.onboarding_walkthrough_completed, false);
  assert.equal(saved.onboarding_walkthrough_step ?? null, null);
  await app.pause(500);
  await app.screenshot('onboarding-replay');
});
