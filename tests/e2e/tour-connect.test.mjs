// The tour's connect card when the hand-off of the extension fails (this
// build ships no extension file): the card says so and offers "Try Again"
// and "Continue anyway"; going on does not ask the user to paste a prompt
// into an assistant that never connected, until it does connect.

import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { App, TestHome } from './support.mjs';

let home;
let app;

afterEach(async () => {
  await app?.close();
  app = undefined;
  home?.dispose();
});

const TOUR_CARD = '[aria-label="Onboarding tour"] .tour-card';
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
