// The walkthrough of the first collaboration in the real window, for a user
// past the guided tour: the assistant's server program announces itself, a
// proposal arrives, its diff is read and it is accepted, each step answered
// by the prompt, the tooltips and the closing card, and the progress stored.

import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { App, TestHome, pendingEdit, writeShared } from './support.mjs';

const home = new TestHome();
home.writePreferences({ onboarding_walkthrough_completed: false });
let app;

after(async () => {
  await app?.close();
  home.dispose();
});

const PROMPT = '[aria-labelledby="first-collaboration-title"]';
const TOOLTIP = '[role="tooltip"].walkthrough';
const SUMMARY = '[aria-labelledby="onboarding-complete-title"]';
const CARD = '[data-proposal-id="prop-walk-1"]';

const shown = (selector) => app.execute(`return !!document.querySelector(arguments[0])`, selector);

/** Waits for the walkthrough tooltip of `step` with `title`, faded in, and returns its box. */
async function waitForTooltip(step, title) {
  await app.waitFor(
    `const tip = document.querySelector(arguments[0]);
     return tip?.dataset.step === arguments[1] && tip.querySelector('h2')?.textContent === arguments[2] && tip.getBoundingClientRect().top >= 0`,
    `tooltip ${step}`,
    { args: [TOOLTIP, String(step), title] },
  );
  await app.pause(350); // The card fades in; WebDriver reads no text from it before.
}

const storedStep = (step) =>
  home.waitForPreferences((file) => file.onboarding_walkthrough_step === step, `walkthrough step ${step}`);

/** The boxes of the spotlight and of the element it lights up, and whether the tooltip overlaps that element. */
const spotlightOn = (target) =>
  app.execute(
    `const lit = document.querySelector('.tour-spotlight')?.getBoundingClientRect();
     const box = document.querySelector(arguments[0]).getBoundingClientRect();
     const tip = document.querySelector(arguments[1])?.getBoundingClientRect();
     const overlaps = !!tip && tip.left < box.right && box.left < tip.right && tip.top < box.bottom && box.top < tip.bottom;
     return lit && { padding: [box.left - lit.left, box.top - lit.top, lit.right - box.right, lit.bottom - box.bottom].map(Math.round), overlaps };`,
    target,
    TOOLTIP,
  );

test('prompt on connection, tooltips for the first proposal, its diff and the decision, then the closing card', async () => {
  const oldText = '# Letter\n\nDear Sam, thanks for the visit.\n';
  const newText = '# Letter\n\nDear Sam,\n\nThank you so much for visiting last week.\n';
  const project = home.project('Letters', { 'letter.md': oldText });
  app = await App.openProject(home, project);
  await app.waitForText('.proposals-panel .empty-state .title', 'No pending proposals');
  assert.equal(await shown(PROMPT), false, 'no prompt before the assistant is connected');

  home.writeAssistantStatus();
  await app.waitFor(`return !!document.querySelector(arguments[0])`, 'the first-collaboration prompt', { args: [PROMPT] });
  await storedStep(6);
  assert.equal(await app.execute(`return document.querySelector(arguments[0] + ' h2').textContent`, PROMPT), 'Try your first collaboration!');
  await app.pause(400);
  await app.screenshot('walkthrough-prompt');

  writeShared(join(project, '.tuvek_proposals.json'), {
    proposals: { 'prop-walk-1': pendingEdit('prop-walk-1', 'letter.md', oldText, newText, 'Warm up the greeting') },
  });
  await waitForTooltip(7, 'Proposal Arrived!');
  assert.equal(await shown(PROMPT), false, 'the prompt gives way to the tooltip');
  assert.equal(await app.execute(`return document.querySelector(arguments[0]).dataset.tour`, CARD), 'first-proposal');
  await storedStep(7);
  // The spotlight rings the card 8 px out, and the tooltip leaves the card free to click.
  assert.deepEqual(await spotlightOn(CARD), { padding: [8, 8, 8, 8], overlaps: false });
  // The decision waits until the diff has been seen: Accept and Reject hold still meanwhile.
  assert.deepEqual(await app.execute(`return [...document.querySelectorAll(arguments[0] + ' .actions button')].map((b) => b.disabled)`, CARD), [true, true]);
  await app.screenshot('walkthrough-proposal');

  await app.click(`${CARD} .main`);
  await app.waitFor(`return !!document.querySelector('[data-tab-id="proposal:prop-walk-1"]')`, 'the proposal tab');
  await waitForTooltip(8, 'Reviewing the Proposed Changes');
  await storedStep(8);
  await app.waitFor(`return document.querySelector('.proposal-change-view')?.textContent.includes('visiting last week')`, "the tab's diff");
  await app.pause(300);
  await app.screenshot('walkthrough-diff');

  await app.clickText(`${TOOLTIP} button`, 'Got it');
  await waitForTooltip(9, 'Accept or Reject');
  await storedStep(9);
  assert.equal((await spotlightOn(CARD)).overlaps, false, 'the tooltip leaves the Accept button free');
  await app.screenshot('walkthrough-decision');

  await app.clickText(`${CARD} button`, 'Accept');
  await app.waitForText(`${CARD} .decision`, 'Accepted — changes applied');
  assert.equal(readFileSync(join(project, 'letter.md'), 'utf8'), newText);
  // The closing card follows the decision after a pause, in place of the tooltip.
  await app.waitFor(`return !!document.querySelector(arguments[0])`, 'the closing card', { args: [SUMMARY] });
  assert.equal(await shown(TOOLTIP), false);
  await app.pause(400);
  assert.equal(await app.execute(`return document.querySelector(arguments[0] + ' h2').textContent`, SUMMARY), "That's the workflow!");
  await app.screenshot('walkthrough-complete');

  await app.clickText(`${SUMMARY} button`, 'Got it');
  await app.waitFor(`return !document.querySelector(arguments[0])`, 'the closing card to go', { args: [SUMMARY] });
  // The file holds every preference: a cleared step is stored as its default, null.
  const saved = await home.waitForPreferences((file) => file.onboarding_walkthrough_completed === true, 'the walkthrough completed');
  assert.equal(saved.onboarding_walkthrough_step, null);
});
