/**
 * "Restart Tour" in the settings: puts the starter documents the tour points
 * at back into the open project, lets the file tree and the link graph see
 * them, makes the tour pending again (the root starts it once a project is
 * open) and opens the starter document.
 */
import { invoke } from '../app/host';
import { tabStore } from '../app/tabs/tabStore';
import { refreshFileTree } from './refreshFileTree';
import { graphIndexStore } from '../links/graphIndexStore';
import { onboardingStore } from './onboardingStore';

export async function replayTour(): Promise<void> {
  let starter: string | null;
  try {
    starter = await invoke('restore_onboarding_files');
  } catch (error) {
    // The tour can run without its documents.
    console.error('Failed to restore onboarding files:', error);
    onboardingStore.restartTour();
    return;
  }
  // Both report their own failures in their stores.
  await refreshFileTree();
  await graphIndexStore.rebuildIndex();
  onboardingStore.restartTour();
  if (starter !== null) tabStore.openFile(starter, { preview: false });
}
