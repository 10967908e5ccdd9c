import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { get } from 'svelte/store';
import { fakeHost } from '../app/testing/fakeHost';
import { defaultPreferences } from '../app/testing/preferences';
import { getPreferences, onboardingTourVersion } from '../settings/preferences';
import { emitWindowEvent } from '../app/events';
import { startApplication } from '../root/startup';
import { acceptTerms } from '../workspace/projectLifecycle';
import { renderLegalMarkdown } from './legalMarkdown';
import { showTerms } from './terms';
import { onboardingStore, tourPending } from './onboardingStore';
import {
  decideWhatsNewAtStart,
  dismissWhatsNew,
  dontShowWhatsNewAgain,
  renderWhatsNew,
  whatsNewDialog,
} from './whatsNew';
import TermsDialog from './TermsDialog.svelte';
import WhatsNewModal from './WhatsNewModal.svelte';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A page whose preferences were read, so saves go through. */
async function withPreferences(overrides: Record<string, unknown> = {}): Promise<void> {
  fakeHost.handle('get_preferences', defaultPreferences(overrides));
  fakeHost.handle('save_preferences', null);
  await getPreferences();
}

describe("What's New", () => {
  it.each([
    // lastSeen, show, text, outcome: the dialog opens, or the seed save, or nothing
    { lastSeen: '', show: true, text: '## A', opens: false, seeds: true },
    { lastSeen: '1.0.5', show: true, text: '## A', opens: false, seeds: false },
    { lastSeen: '1.0.4', show: true, text: '## A', opens: true, seeds: false },
    { lastSeen: '1.0.6', show: true, text: '## A', opens: true, seeds: false },
    { lastSeen: '1.0.4', show: false, text: '## A', opens: false, seeds: false },
    { lastSeen: '1.0.4', show: true, text: '', opens: false, seeds: false },
    { lastSeen: '1.0.4', show: true, text: null, opens: false, seeds: false },
  ])('decision at start: last seen "$lastSeen", show $show, text $text', async ({ lastSeen, show, text, opens, seeds }) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await withPreferences();
    fakeHost.handle('get_app_version', '1.0.5');
    if (text === null) fakeHost.fail('get_whats_new', 'Failed to read WHATSNEW.md: not found');
    else fakeHost.handle('get_whats_new', text);
    await decideWhatsNewAtStart(defaultPreferences({ whats_new_last_seen_version: lastSeen, show_whats_new: show }));
    expect(get(whatsNewDialog)).toEqual(opens ? { content: text, version: '1.0.5' } : null);
    expect(fakeHost.argsOf('save_preferences')).toEqual(
      seeds ? [{ preferences: { whats_new_last_seen_version: '1.0.5' } }] : [],
    );
    if (text === null) expect(warn).toHaveBeenCalledWith('[WhatsNew] Failed to load WHATSNEW.md:', expect.anything());
  });

  it.each([
    ['a first-level heading is dropped', '# Tuvek 1.0.5\n## New', '<h3 class="wn-h3">New</h3>'],
    ['### is a subheading', '### Small', '<h4 class="wn-h4">Small</h4>'],
    [
      'a list item with a bold word, then a paragraph',
      '- a **big** step\n\nplain',
      '<ul class="wn-list">\n<li>a <strong class="wn-strong">big</strong> step</li>\n</ul>\n<p class="wn-p">plain</p>',
    ],
    ['an HTML tag shows as text', '<img src=x onerror=alert(1)>', '<p class="wn-p">&lt;img src=x onerror=alert(1)&gt;</p>'],
    [
      'a blank line splits two lists',
      '* one\n\n* two',
      '<ul class="wn-list">\n<li>one</li>\n</ul>\n<ul class="wn-list">\n<li>two</li>\n</ul>',
    ],
    ['italics and links stay as typed', '_a_ [b](c)', '<p class="wn-p">_a_ [b](c)</p>'],
  ])('renders: %s', (_name, text, html) => {
    expect(renderWhatsNew(text)).toBe(html);
  });

  it('on demand ignores show_whats_new; "Got it" records the version, "Don\'t show these" is one save', async () => {
    await withPreferences({ show_whats_new: false });
    fakeHost.handle('get_app_version', '1.0.5');
    fakeHost.handle('get_whats_new', '## Notes\n- one');
    fakeHost.handle('open_url', null);
    const app = startApplication();
    emitWindowEvent('tuvek-show-changelog');
    await settle();
    expect(get(whatsNewDialog)).toEqual({ content: '## Notes\n- one', version: '1.0.5' });
    await dismissWhatsNew();
    expect(get(whatsNewDialog)).toBeNull();
    emitWindowEvent('tuvek-show-changelog');
    await settle();
    await dontShowWhatsNewAgain();
    const saves = fakeHost.argsOf('save_preferences').slice(-2);
    expect(saves).toEqual([
      { preferences: { whats_new_last_seen_version: '1.0.5' } },
      { preferences: { show_whats_new: false, whats_new_last_seen_version: '1.0.5' } },
    ]);
    app.stop();
  });

  it('the modal: title with the version, "Got it" focused, Escape dismisses, the backdrop does nothing', async () => {
    const onDismiss = vi.fn();
    render(WhatsNewModal, { content: '# T\n## Head', version: '1.0.5', onDismiss, onDontShowAgain: vi.fn(), onFullChangelog: vi.fn() });
    const dialog = screen.getByRole('dialog', { name: "What's New in Tuvek v1.0.5" });
    expect(dialog.querySelector('h3')?.textContent).toBe('Head');
    await new Promise((resolve) => requestAnimationFrame(resolve));
    expect(document.activeElement?.textContent).toBe('Got it');
    await fireEvent.click(document.querySelector('.modal-backdrop')!);
    expect(onDismiss).not.toHaveBeenCalled();
    await fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(onDismiss).toHaveBeenCalledTimes(1);
    // No release-notes address in this build: no "Full changelog".
    expect(screen.queryByRole('button', { name: 'Full changelog' })).toBeNull();
  });
});

describe('terms dialog', () => {
  function button(): HTMLButtonElement {
    return document.querySelector('.modal-footer .btn-primary')!;
  }

  it('the button walks both documents: labels, disabled states, tab switches, check marks', async () => {
    fakeHost.handle('get_eula_text', '# Terms');
    fakeHost.handle('get_privacy_policy_text', '# Privacy');
    const onAccept = vi.fn();
    render(TermsDialog, { onAccept });
    expect(screen.getByText('Loading...')).toBeTruthy();
    expect(button().disabled).toBe(true);
    await settle();
    const tabs = () => screen.getAllByRole('tab').map((tab) => `${tab.textContent!.trim()}${tab.getAttribute('aria-selected') === 'true' ? '*' : ''}`);
    const steps: [string, () => Promise<unknown>, string[], string, boolean][] = [
      ['ready', async () => {}, ['Terms of Use*', 'Privacy Policy'], 'I Agree', false],
      ['agree terms', () => fireEvent.click(button()), ['Terms of Use ✓', 'Privacy Policy*'], 'I Agree', false],
      ['back to the agreed one', () => fireEvent.click(screen.getAllByRole('tab')[0]!), ['Terms of Use ✓*', 'Privacy Policy'], 'I Agree', true],
      ['to privacy', () => fireEvent.click(screen.getAllByRole('tab')[1]!), ['Terms of Use ✓', 'Privacy Policy*'], 'I Agree', false],
      ['agree privacy', () => fireEvent.click(button()), ['Terms of Use ✓', 'Privacy Policy ✓*'], 'Get Started', false],
    ];
    for (const [name, act, tabTexts, label, disabled] of steps) {
      await act();
      expect([name, tabs(), button().textContent!.trim(), button().disabled]).toEqual([name, tabTexts, label, disabled]);
    }
    expect(document.querySelector('.legal h1')?.textContent).toBe('Privacy');
    expect(onAccept).not.toHaveBeenCalled();
    await fireEvent.click(button());
    expect(onAccept).toHaveBeenCalledTimes(1);
  });

  it('privacy first switches back to the terms; Escape is stopped at the dialog', async () => {
    fakeHost.handle('get_eula_text', 'a');
    fakeHost.handle('get_privacy_policy_text', 'b');
    render(TermsDialog, { onAccept: vi.fn() });
    await settle();
    await fireEvent.click(screen.getAllByRole('tab')[1]!);
    await fireEvent.click(button());
    expect(screen.getAllByRole('tab')[0]!.getAttribute('aria-selected')).toBe('true');
    const outside = vi.fn();
    window.addEventListener('keydown', outside);
    await fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    window.removeEventListener('keydown', outside);
    expect(outside).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('a load failure shows the error and keeps the button disabled', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.handle('get_eula_text', 'a');
    fakeHost.fail('get_privacy_policy_text', 'Failed to read Privacy Policy file: gone');
    render(TermsDialog, { onAccept: vi.fn() });
    await settle();
    expect(screen.getByText('Failed to load legal documents. Please restart the application.')).toBeTruthy();
    expect(button().disabled).toBe(true);
    expect(error).toHaveBeenCalledWith('Failed to load legal documents:', 'Failed to read Privacy Policy file: gone');
  });

  it('acceptance: a failed save keeps the dialog; then saved, the onboarding told, the starter project opened', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await withPreferences();
    onboardingStore.initialize({
      termsAccepted: false,
      tourVersion: null,
      tourCompleted: false,
      walkthroughCompleted: false,
      walkthroughStep: null,
      mcpConnected: false,
    });
    showTerms.set(true);
    fakeHost.fail('save_preferences', 'disk full');
    await acceptTerms();
    expect(get(showTerms)).toBe(true);
    expect(error).toHaveBeenCalledWith('Failed to save terms acceptance:', 'disk full');
    expect(get(tourPending)).toBe(false);

    fakeHost.handle('save_preferences', null);
    fakeHost.handle('create_starter_project', '/home/u/Tuvek Starter Project');
    fakeHost.handle('set_root_path', null);
    fakeHost.handle('list_files', []);
    fakeHost.handle('list_files_tree', []);
    await acceptTerms();
    expect(get(showTerms)).toBe(false);
    expect(get(tourPending)).toBe(true);
    expect(fakeHost.argsOf('set_root_path')).toEqual([{ path: '/home/u/Tuvek Starter Project' }]);

    // A tour already seen: no starter project.
    onboardingTourVersion.set('1');
    await acceptTerms();
    expect(fakeHost.names().filter((name) => name === 'create_starter_project')).toHaveLength(1);
  });

  it.each([
    ['"> **Note:**" and other quote lines are dropped', '> **Note:** draft\n> quoted\ntext', '<p>text</p>'],
    [
      'a table with a colon separator',
      '| A | B |\n|:--|--:|\n| 1 | 2 |',
      '<table><thead><tr><th>A</th><th>B</th></tr></thead><tbody>\n<tr><td>1</td><td>2</td></tr>\n</tbody></table>',
    ],
    [
      'an indented separator is a data row; an empty cell moves the next one left',
      '| A | B |\n |---|---|\n| | 2 |',
      '<table><thead><tr><th>A</th><th>B</th></tr></thead><tbody>\n<tr><td>---</td><td>---</td></tr>\n<tr><td>2</td></tr>\n</tbody></table>',
    ],
    ['a javascript: link keeps only its text', '[click](javascript:void)', '<p>click</p>'],
    [
      '"/x" and "#a" links become anchors',
      '[x](/x) [a](#a)',
      '<p><a href="/x" target="_blank" rel="noopener noreferrer">x</a> <a href="#a" target="_blank" rel="noopener noreferrer">a</a></p>',
    ],
    [
      'a numbered item continues a bulleted list',
      '- one\n2. two\n\n- three',
      '<ul>\n<li>one</li>\n<li>two</li>\n<li>three</li>\n</ul>',
    ],
    ['a numbered list is a decimal ul', '1. one', '<ul class="list-decimal">\n<li>one</li>\n</ul>'],
    ['bold, underscores and italic', '**b** __u__ *i*', '<p><strong>b</strong> <strong>u</strong> <em>i</em></p>'],
    ['a rule closes a list', '- a\n---', '<ul>\n<li>a</li>\n</ul>\n<hr>'],
    ['raw markup is sanitised', '<script>alert(1)</script><b onclick="x">t</b>', '<p>t</p>'],
    [
      'inline code shows as written, in a link too; nothing in it is emphasis',
      'In the `.tuvek.nosync` folder; `a*b*c` and `<b>`; [the `x` file](/x)',
      '<p>In the <code>.tuvek.nosync</code> folder; <code>a*b*c</code> and <code>&lt;b&gt;</code>; ' +
        '<a href="/x" target="_blank" rel="noopener noreferrer">the <code>x</code> file</a></p>',
    ],
  ])('legal renderer: %s', (_name, text, html) => {
    expect(renderLegalMarkdown(text)).toBe(html);
  });
});
