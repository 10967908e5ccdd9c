import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { fakeHost } from '../../app/testing/fakeHost';
import { panelLayoutStore } from '../../app/layout/panelLayout';
import {
  centredPosition,
  computeCardPosition,
  cornerPosition,
  getSpotlightRect,
  besideEditorPosition,
  type Rect,
} from './geometry';
import { revealTourPanels } from './revealTourPanels';
import { FIRST_PROMPT } from './firstPrompt';
import GuidedTour from './GuidedTour.svelte';
import WalkthroughTooltip from './WalkthroughTooltip.svelte';
import FirstCollaborationPrompt from './FirstCollaborationPrompt.svelte';

const rect = (left: number, top: number, width: number, height: number): Rect => ({
  left,
  top,
  width,
  height,
  right: left + width,
  bottom: top + height,
});

const VIEW = { width: 1000, height: 800 };

describe('tour geometry', () => {
  it.each([
    {
      // 10 px from the bottom: most room to the right; centred on it, then held 16 px inside.
      name: 'a target at the bottom edge',
      target: rect(100, 700, 200, 90),
      card: { width: 380, height: 200 },
      view: VIEW,
      expected: { side: 'right', top: 800 - 200 - 16, left: 300 + 16 },
    },
    {
      name: 'a target in the middle of the right half',
      target: rect(600, 300, 100, 100),
      card: { width: 380, height: 200 },
      view: VIEW,
      expected: { side: 'left', top: 250, left: 600 - 380 - 16 },
    },
    {
      name: 'equal room below and to the right goes below',
      target: rect(0, 0, 300, 100),
      card: { width: 380, height: 200 },
      view: VIEW,
      expected: { side: 'below', top: 116, left: 16 },
    },
    {
      name: 'a target low in a tall window goes above',
      target: rect(100, 600, 800, 150),
      card: { width: 380, height: 200 },
      view: VIEW,
      expected: { side: 'above', top: 600 - 200 - 16, left: 310 },
    },
    {
      name: 'a card larger than the window keeps the top and left margins',
      target: rect(10, 10, 50, 50),
      card: { width: 380, height: 300 },
      view: { width: 300, height: 200 },
      expected: { side: 'right', top: 16, left: 16 },
    },
  ])('$name', ({ target, card, view, expected }) => {
    expect(computeCardPosition(target, card, view)).toEqual(expected);
  });

  it.each([
    ['grows by 8 px on every side', rect(100, 100, 200, 50), { top: 92, left: 92, width: 216, height: 66 }],
    ['is clipped at the top-left corner', rect(3, 2, 100, 40), { top: 0, left: 0, width: 111, height: 50 }],
    ['is clipped at the bottom-right corner', rect(900, 780, 100, 20), { top: 772, left: 892, width: 108, height: 28 }],
  ])('the spotlight box %s', (_name, target, box) => {
    expect(getSpotlightRect(target, VIEW)).toEqual(box);
  });

  it('centres, keeps walkthrough cards above the proposals panel, and falls back to the corner', () => {
    const card = { width: 320, height: 120 };
    expect(centredPosition(card, VIEW)).toEqual({ top: 340, left: 340 });
    const editor = rect(300, 48, 700, 720);
    // Beside the editor the card would stand lower than the proposals panel's top allows.
    expect(besideEditorPosition(editor, rect(0, 300, 256, 400), card, VIEW)).toEqual({ top: 164, left: 16 });
    expect(besideEditorPosition(editor, rect(0, 40, 256, 400), card, VIEW).top).toBe(16);
    expect(cornerPosition(card, VIEW)).toEqual({ top: 800 - 120 - 80, left: 1000 - 320 - 20 });
  });

  it('reveals the step\'s panel on the left: hidden files are shown, proposals on the right are moved', () => {
    panelLayoutStore.hidePanel('files');
    panelLayoutStore.movePanel('proposals', 'right');
    revealTourPanels(3);
    revealTourPanels(5);
    const place = (id: string) => {
      const panel = panelLayoutStore.getPanelConfig(id)!;
      return [panel.side, panel.visible];
    };
    expect([place('files'), place('proposals')]).toEqual([
      ['left', true],
      ['left', true],
    ]);
    revealTourPanels(1);
    expect(panelLayoutStore.getPanelConfig('toc')?.visible).toBe(false);
  });
});

function renderTour(step: number, mcpConnected = false) {
  const outputs = { onNext: vi.fn(), onPrev: vi.fn(), onSkip: vi.fn(), onConnectClaude: vi.fn() };
  const view = render(GuidedTour, { step, mcpConnected, ...outputs });
  return { ...outputs, ...view };
}

const escape = () => fireEvent.keyDown(window, { key: 'Escape' });
const title = () => document.querySelector('.tour-card h2')?.textContent;

describe('guided tour', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllEnvs();
  });

  it('Escape once shows "Tour Skipped" in place of the card; a second Escape skips', async () => {
    const tour = renderTour(3);
    expect(title()).toBe('Your Files');
    await escape();
    expect(title()).toBe('Tour Skipped');
    expect(screen.getByText('No problem! You can restart the tour anytime from Settings.')).toBeTruthy();
    expect(document.querySelector('.tour-spotlight')).toBeNull();
    expect(tour.onSkip).not.toHaveBeenCalled();
    await escape();
    expect(tour.onSkip).toHaveBeenCalledTimes(1);
  });

  it('"Skip tour" on the welcome card, then "Got it", skips; "Let\'s go" goes on', async () => {
    const tour = renderTour(0);
    expect(screen.getByText('You, your Claude, your documents.')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: "Let's go" }));
    expect(tour.onNext).toHaveBeenCalledTimes(1);
    await fireEvent.click(screen.getByRole('button', { name: 'Skip tour' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Got it' }));
    expect(tour.onSkip).toHaveBeenCalledTimes(1);
  });

  it('step 1 has no "Back"; step 2 has, and six dots with two filled', async () => {
    const tour = renderTour(1);
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
    await tour.rerender({ step: 2 });
    await fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(tour.onPrev).toHaveBeenCalledTimes(1);
    expect([document.querySelectorAll('.dot').length, document.querySelectorAll('.dot.filled').length]).toEqual([6, 2]);
  });

  it('"claude_not_installed" shows "Claude Desktop Required" with the download and "Try Again"', async () => {
    vi.stubEnv('VITE_TUVEK_ASSISTANT_DOWNLOAD_URL', 'https://vendor.example/download');
    fakeHost.fail('install_extension', 'Failed to open extension: claude_not_installed');
    fakeHost.handle('open_url', null);
    renderTour(6);
    expect(title()).toBe('Connect Your Claude');
    await fireEvent.click(screen.getByRole('button', { name: 'Connect Claude' }));
    await vi.waitFor(() => expect(title()).toBe('Claude Desktop Required'));
    await fireEvent.click(screen.getByRole('button', { name: 'Download Claude Desktop' }));
    expect(fakeHost.argsOf('open_url')).toEqual([{ url: 'https://vendor.example/download' }]);
    await fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
    expect(title()).toBe('Connect Your Claude');
  });

  it('another install failure shows its error with "Try Again" and "Continue anyway", and waits for nothing', async () => {
    vi.useFakeTimers();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.fail('install_extension', 'Extension file not found at: /x');
    const tour = renderTour(6);
    await fireEvent.click(screen.getByRole('button', { name: 'Connect Claude' }));
    await vi.advanceTimersByTimeAsync(0);
    expect(title()).toBe("Couldn't Connect Claude");
    expect(screen.getByRole('alert').textContent).toBe('Extension file not found at: /x');
    expect(error).toHaveBeenCalledWith('Failed to install extension:', 'Extension file not found at: /x');
    expect(screen.queryByText('Waiting for Connection')).toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(title()).toBe("Couldn't Connect Claude");
    expect(screen.queryByText(/Having trouble\?/)).toBeNull();

    await fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
    expect(title()).toBe('Connect Your Claude');
    await fireEvent.click(screen.getByRole('button', { name: 'Connect Claude' }));
    await vi.advanceTimersByTimeAsync(0);
    await fireEvent.click(screen.getByRole('button', { name: 'Continue anyway' }));
    expect(tour.onConnectClaude).toHaveBeenCalledTimes(1);
  });

  it('the hint comes 32 s after a hand-off, "Continue anyway" 10 s after the card; "Retry" hides both', async () => {
    vi.useFakeTimers();
    fakeHost.handle('install_extension', null);
    const tour = renderTour(6);
    await vi.advanceTimersByTimeAsync(9_900);
    expect(screen.queryByRole('button', { name: 'Continue anyway' })).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Connect Claude' }));
    await vi.advanceTimersByTimeAsync(100);
    expect(screen.getByRole('button', { name: 'Continue anyway' })).toBeTruthy();
    expect(title()).toBe('Opening Claude Desktop...');
    await vi.advanceTimersByTimeAsync(1_900);
    expect(title()).toBe('Waiting for Connection');
    await vi.advanceTimersByTimeAsync(29_900);
    expect(screen.queryByText(/Having trouble\?/)).toBeNull();
    await vi.advanceTimersByTimeAsync(100);
    expect(screen.getByText(/Having trouble\?/)).toBeTruthy();

    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(title()).toBe('Connect Your Claude');
    expect(screen.queryByText(/Having trouble\?/)).toBeNull();
    expect(screen.queryByRole('button', { name: 'Continue anyway' })).toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(screen.queryByRole('button', { name: 'Continue anyway' })).toBeNull();
    expect(tour.onConnectClaude).not.toHaveBeenCalled();
  });

  it('a connection arriving on the connect card ends it; "Continue anyway" does too', async () => {
    vi.useFakeTimers();
    const connected = renderTour(6);
    await connected.rerender({ mcpConnected: true });
    expect(connected.onConnectClaude).toHaveBeenCalledTimes(1);
    connected.unmount();

    const anyway = renderTour(6);
    await vi.advanceTimersByTimeAsync(10_000);
    await fireEvent.click(screen.getByRole('button', { name: 'Continue anyway' }));
    expect(anyway.onConnectClaude).toHaveBeenCalledTimes(1);
  });

  it('leaves no timer behind when skipped or unmounted', async () => {
    vi.useFakeTimers();
    fakeHost.handle('install_extension', null);
    const tour = renderTour(6);
    await fireEvent.click(screen.getByRole('button', { name: 'Connect Claude' }));
    await vi.advanceTimersByTimeAsync(2_000);
    await escape();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(screen.queryByRole('button', { name: 'Continue anyway' })).toBeNull();
    tour.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('walkthrough', () => {
  it('a tooltip without an editor sits 80 px above the bottom and 20 px left of the right edge', async () => {
    const onDismiss = vi.fn();
    render(WalkthroughTooltip, { step: 8, onDismiss });
    const card = screen.getByRole('tooltip');
    Object.defineProperty(card, 'offsetWidth', { value: 320 });
    Object.defineProperty(card, 'offsetHeight', { value: 100 });
    await vi.waitFor(() => expect(card.style.top).toBe(`${window.innerHeight - 100 - 80}px`));
    expect(card.style.left).toBe(`${window.innerWidth - 320 - 20}px`);
    expect(screen.getByText('Reviewing the Proposed Changes')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Got it' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(onDismiss).toHaveBeenCalledTimes(2);
  });

  it('the prompt is copied once; a failed copy is logged and the button stays', async () => {
    render(FirstCollaborationPrompt, { onDismiss: vi.fn() });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.clipboardFails = true;
    await fireEvent.click(screen.getByRole('button', { name: 'Copy to clipboard' }));
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('Failed to copy to clipboard:', expect.anything()));
    fakeHost.clipboardFails = false;
    await fireEvent.click(screen.getByRole('button', { name: 'Copy to clipboard' }));
    const done = await screen.findByRole('button', { name: 'Copied! Now paste into Claude Desktop' });
    expect(done).toHaveProperty('disabled', true);
    expect(fakeHost.clipboard).toEqual([FIRST_PROMPT]);
  });
});
