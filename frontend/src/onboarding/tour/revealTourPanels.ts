/**
 * The side panels a tour step or walkthrough tooltip talks about must be on
 * screen, on the left, before the step measures them.
 */
import { panelLayoutStore } from '../../app/layout/panelLayout';

const PANEL_OF_STEP: Partial<Record<number, string>> = { 3: 'files', 4: 'files', 5: 'proposals', 7: 'proposals' };

export function revealTourPanels(step: number): void {
  const id = PANEL_OF_STEP[step];
  if (!id) return;
  const panel = panelLayoutStore.getPanelConfig(id);
  if (!panel?.visible) panelLayoutStore.showPanel(id);
  // Moving puts it last on the left, below the panels already there.
  if (panel && panel.side !== 'left') panelLayoutStore.movePanel(id, 'left');
}
