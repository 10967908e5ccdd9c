// A part of the page fetched when first shown that cannot be loaded fails in
// its own place: the status details in their card with the view fallback and
// "Retry", a floating card of the guided tour not at all; the page stays.
import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { fakeHost, flushPromises } from '../../app/testing/fakeHost';
import { defaultPreferences } from '../../app/testing/preferences';
import { semanticIndexError, semanticIndexStatus } from '../../search/semanticIndexService';
import { get } from 'svelte/store';
import { currentTourStep, onboardingStore } from '../../onboarding/onboardingStore';
import StatusBar from './StatusBar.svelte';
import App from '../App.svelte';

vi.mock('./StatusDetailsPopover.svelte', () => {
  throw new Error('Failed to fetch dynamically imported module');
});
vi.mock('../../onboarding/tour/GuidedTour.svelte', () => {
  throw new Error('Failed to fetch dynamically imported module');
});

describe('a part that cannot be loaded', () => {
  it('the status details: the view fallback with "Retry" in their card; the status bar stays', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    semanticIndexStatus.set('error');
    semanticIndexError.set('Model missing');
    render(StatusBar);
    await flushPromises();
    await fireEvent.click(screen.getByTitle('View status details'));
    const card = await screen.findByRole('dialog', { name: 'Status Details' });
    await vi.waitFor(() => expect(card.textContent).toContain('This view encountered an error'));
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
    expect(screen.getByTitle('View status details')).toBeTruthy();
  });

  it('a card of the guided tour is left out; the page under it stays', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost.handle('get_preferences', defaultPreferences({ terms_accepted: true }));
    fakeHost.handle('get_root_path', null);
    render(App);
    expect(await screen.findByText('The AI-first document workspace.')).toBeTruthy();
    await flushPromises(50);
    onboardingStore.initialize({
      termsAccepted: true,
      tourVersion: null,
      tourCompleted: false,
      walkthroughCompleted: false,
      walkthroughStep: null,
      mcpConnected: false,
    });
    onboardingStore.startTour();
    expect(get(currentTourStep)).toBe(0);
    await flushPromises(20);
    await vi.waitFor(() => expect(console.error).toHaveBeenCalledWith('Render error:', expect.any(Error)));
    expect(screen.getByText('The AI-first document workspace.')).toBeTruthy();
    expect(screen.queryByText('Something went wrong')).toBeNull();
  });
});
