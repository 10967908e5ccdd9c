import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { render } from '@testing-library/svelte';
import {
  leftDividers,
  panelHeights,
  panelLayoutStore,
  rightDividers,
  rightPanels,
  leftPanels,
  visibleLeftPanels,
  hasVisibleRightPanels,
} from '../../app/layout/panelLayout';
import { fitWidths, leftDragWidth, rightDragWidth } from '../../app/layout/sidebarWidths';
import { getPanelInfo } from '../panels';
import PanelContainer from './PanelContainer.svelte';
import { fakeHost } from '../../app/testing/fakeHost';
import { defaultPreferences } from '../../app/testing/preferences';
import { startApplication } from '../startup';

const order = (panels: { id: string; order: number; visible: boolean }[]) =>
  panels.map((panel) => `${panel.id}${panel.visible ? '' : '-'}${panel.order}`);

describe('panel layout', () => {
  it('merges a saved layout: unknown panels dropped, a repeated one kept once, missing ones appended hidden, bad dividers repaired', () => {
    panelLayoutStore.initialize({
      panels: [
        { id: 'graph', side: 'left', order: 0, visible: true },
        { id: 'files', side: 'left', order: 0, visible: true },
        { id: 'proposals', side: 'left', order: 1, visible: true },
        { id: 'files', side: 'left', order: 3, visible: true },
        { id: 'toc', side: 'right', order: 0, visible: true },
        { id: 'history', side: 'right', order: 1, visible: false },
        { id: 'links', side: 'right', order: 2, visible: false },
      ],
      leftDividers: 'wide' as unknown as number[],
      rightDividers: [40],
    });
    expect(order(get(leftPanels))).toEqual(['files0', 'proposals1', 'search-2']);
    expect(get(leftDividers)).toEqual([50]);
    expect(get(rightDividers)).toEqual([]);
  });

  it('normalises dividers on visibility changes: kept at the same count, even split otherwise', () => {
    panelLayoutStore.setDividerPosition('left', 0, 70);
    panelLayoutStore.showPanel('files'); // already visible: unchanged
    expect(get(leftDividers)).toEqual([70]);
    panelLayoutStore.togglePanel('search');
    expect(get(leftDividers)).toEqual([(1 / 3) * 100, (2 / 3) * 100]);
    panelLayoutStore.setDividerPosition('left', 0, 20);
    panelLayoutStore.hidePanel('search');
    panelLayoutStore.showPanel('search');
    expect(get(leftDividers)).toEqual([(1 / 3) * 100, (2 / 3) * 100]);
    panelLayoutStore.hidePanel('search');
    panelLayoutStore.hidePanel('proposals');
    expect(get(leftDividers)).toEqual([]);
    expect(order(get(visibleLeftPanels))).toEqual(['files0']);
  });

  it('clamps dividers so each panel keeps ten percent', () => {
    panelLayoutStore.togglePanel('search');
    panelLayoutStore.setDividerPosition('left', 0, 30);
    panelLayoutStore.setDividerPosition('left', 1, 60);
    panelLayoutStore.setDividerPosition('left', 0, 55);
    panelLayoutStore.setDividerPosition('left', 1, 95);
    panelLayoutStore.setDividerPosition('left', 2, 10);
    expect(get(leftDividers)).toEqual([50, 90]);
  });

  it('moves "toc" to the end of the left and renumbers the right; reorders within a side', () => {
    panelLayoutStore.movePanel('toc', 'left');
    expect(order(get(leftPanels))).toEqual(['files0', 'proposals1', 'search-2', 'toc-3']);
    expect(order(get(rightPanels))).toEqual(['history-0', 'links-1']);
    expect(get(hasVisibleRightPanels)).toBe(false);
    panelLayoutStore.movePanel('links', 'left', 1);
    expect(order(get(leftPanels))).toEqual(['files0', 'links-1', 'proposals2', 'search-3', 'toc-4']);
    panelLayoutStore.reorderPanel('files', 9);
    expect(order(get(leftPanels))).toEqual(['links-0', 'proposals1', 'search-2', 'toc-3', 'files4']);
    const before = panelLayoutStore.getLayout();
    panelLayoutStore.reorderPanel('nothing', 0);
    expect(panelLayoutStore.getLayout()).toBe(before);
  });

  it.each([
    [0, [], []],
    [1, [], [100]],
    [2, [50], [50, 50]],
    [3, [30, 60], [30, 30, 40]],
    [3, [50], [50, 50, 100]],
  ])('%i panels with dividers %j get heights %j', (count, dividers, heights) => {
    expect(panelHeights(count, dividers)).toEqual(heights);
  });

  it('the default layout shows files above proposals at 50 % each, each in its data-tour wrapper', () => {
    render(PanelContainer, { side: 'left' });
    const wrappers = [...document.querySelectorAll<HTMLElement>('.panel-container-left > [data-tour]')];
    expect(wrappers.map((each) => [each.dataset.tour, each.style.height])).toEqual([
      ['files', '50%'],
      ['proposals', '50%'],
    ]);
    expect(document.querySelectorAll('[role="separator"]')).toHaveLength(1);
  });

  it('names panels for the activity bar, an unknown id by itself', () => {
    expect(getPanelInfo('search')).toEqual({ id: 'search', label: 'Project Search', icon: 'search' });
    expect(getPanelInfo('graph')).toEqual({ id: 'graph', label: 'graph', icon: null });
  });

  it('saves the whole layout once, 500 ms after a burst of changes', async () => {
    vi.useFakeTimers();
    fakeHost.handle('get_preferences', defaultPreferences({ terms_accepted: true, first_launch_timestamp: 1 }));
    fakeHost.handle('save_preferences', null);
    const app = startApplication();
    await vi.advanceTimersByTimeAsync(600);
    const layoutSaves = () =>
      fakeHost.argsOf('save_preferences').filter((args) => 'panel_layout' in (args as { preferences: object }).preferences);
    expect(layoutSaves()).toHaveLength(1);
    panelLayoutStore.togglePanel('toc');
    await vi.advanceTimersByTimeAsync(200);
    panelLayoutStore.togglePanel('links');
    await vi.advanceTimersByTimeAsync(499);
    expect(layoutSaves()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(layoutSaves()).toEqual([
      expect.anything(),
      { preferences: { panel_layout: panelLayoutStore.getLayout() } },
    ]);
    app.stop();
    vi.useRealTimers();
  });
});

describe('sidebar widths', () => {
  it.each([
    [{ left: 300, right: 300 }, 900, { left: 250, right: 250 }],
    [{ left: 300, right: 300 }, 600, { left: 150, right: 150 }],
    [{ left: 256, right: 288 }, 1400, { left: 256, right: 288 }],
  ])('%j in a window %i wide fit to %j', (widths, windowWidth, fitted) => {
    expect(fitWidths(widths, windowWidth)).toEqual(fitted);
  });

  it('a drag is limited to min(window / 3, 500) and at least 150, in whole pixels', () => {
    expect(leftDragWidth(256, 400, 1400)).toBe(466);
    expect(rightDragWidth(100, 1400)).toBe(466);
    expect(leftDragWidth(256, 400, 2400)).toBe(500);
    expect(leftDragWidth(256, -200, 1400)).toBe(150);
    expect(rightDragWidth(1400 - 200.7, 1400)).toBe(200);
  });
});
