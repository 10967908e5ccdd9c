/**
 * The hand-offs: what a lower area needs done by one above it (app/handOff.ts),
 * answered here once, before the page is mounted.
 */
import { get } from 'svelte/store';
import { renameInTree, revealInTree } from '../documents/treeRequests';
import { versionMade } from '../documents/followUp';
import { tabContentStore } from '../documents/tabContent';
import { displacedTextKept } from '../documents/keptTexts';
import { saveUnsavedText } from '../links/saveUnsavedText';
import { tourTooltipStep } from '../proposals/tourStep';
import { refreshFileTree } from '../onboarding/refreshFileTree';
import { activeTooltipStep } from '../onboarding/onboardingStore';
import { versionsStore } from '../versions/versionsStore';
import { showTakenNameNotice } from '../versions/keptSnapshots';
import { fileTreeStore, revealInTree as revealInFileTree } from '../workspace/fileTree';
import { renameFileAndAskAboutLinks } from '../workspace/itemMoves';
import { afterLinksSettle } from '../workspace/moveRequests';
import { previewTabReplaced, tabStore } from '../app/tabs/tabStore';

export function connectAreas(): void {
  revealInTree.answer(revealInFileTree);
  renameInTree.answer(renameFileAndAskAboutLinks);
  refreshFileTree.answer(() => fileTreeStore.refresh());
  saveUnsavedText.answer(async (tabId) => {
    if (tabContentStore.isDirty(tabId)) await tabContentStore.saveContent(tabId);
  });
  versionMade.answer((path) => {
    if (get(versionsStore).filePath === path) void versionsStore.loadVersions(path);
  });
  // The move that displaced the text may still ask about links: its dialog
  // would cover the notice, and "Show" could not be reached.
  displacedTextKept.answer((filePath, versionId) => afterLinksSettle(() => showTakenNameNotice(filePath, versionId)));
  tourTooltipStep.answer(() => activeTooltipStep);
  // A replaced preview tab's text is read again should the file be shown again;
  // unsaved text it held is let go once auto-save has written it.
  previewTabReplaced.answer((tabId) => {
    if (!tabStore.hasTab(tabId)) tabContentStore.dropOnceSaved(tabId);
  });
}
