// Vitest setup: the areas are connected as the page connects them, and every
// test starts with a fresh fake host, empty local storage, and the page-wide
// stores back at their start.
import { afterEach, beforeAll, beforeEach } from 'vitest';
import { cleanup } from '@testing-library/svelte';
import { installFakeHost } from '../../app/testing/fakeHost';
import { toasts } from '../../app/toasts';
import { resetErrorReporter } from '../../app/errors/reporter';
import { resetErrorReportCache } from '../../app/errors/report';
import { tabStore } from '../../app/tabs/tabStore';
import { navigationHistory } from '../../app/tabs/navigationHistory';
import { themeSetting, systemPrefersDark } from '../../app/theme';
import { panelLayoutStore } from '../../app/layout/panelLayout';
import { INITIAL_SIDEBAR_WIDTHS, sidebarWidths } from '../../app/layout/sidebarWidths';
import { preferencesLoaded, showTerms } from '../startup';
import { resetPreferenceStores } from '../../settings/preferences';
import { workspaceStore } from '../../app/workspace';
import { fileTreeStore, pendingRevealPath } from '../../workspace/fileTree';
import { resetProjectFlow } from '../../workspace/projectLifecycle';
import { tabContentStore } from '../../documents/tabContent';
import { resetAutoSaveForTests } from '../../documents/autoSave';
import { resetTextCache } from '../../documents/textCache';
import { resetCloseFlowForTests } from '../../documents/closeFlow';
import { resetKeptTextsForTests } from '../../documents/keptTexts';
import { resetReplaceQuestion } from '../../documents/export/replaceQuestion';
import { showKeyboardShortcuts } from '../../app/shortcuts';
import { resetSettingsPanelMemory } from '../../settings/settingsEditor';
import { resetSettingsServices } from '../../settings/services';
import { hostSections } from '../../settings/sections';
import { graphIndexStore } from '../../links/graphIndexStore';
import { resetSemanticIndex } from '../../search/semanticIndexService';
import { resetProjectSearchStores } from '../../search/projectSearchStores';
import { versionStatsStore, versionsStore } from '../../versions/versionsStore';
import { checkpointsStore } from '../../versions/checkpointsStore';
import { autoVersioningScheduler } from '../../versions/autoVersioning';
import { outlineStore } from '../../documents/outline/outlineStore';
import { resetOutlineFeed } from '../../documents/outline/outlineFeed';
import { resetNavigation } from '../../documents/editor/navigation';
import { proposalsStore } from '../../proposals/proposalsStore';
import { resetLineCounts } from '../../proposals/lineCounts';
import { mcpStatus } from '../../proposals/connection/mcpStatus';
import { onboardingStore } from '../../onboarding/onboardingStore';
import { whatsNewDialog } from '../../onboarding/whatsNew';
import { UpdateChecker } from '../../updates/updateChecker';
import { restartDialog } from '../../updates/restart';
import { resetDragDropBridge } from '../../workspace/dragDropBridge';
import { resetMoveRequestsForTests } from '../../workspace/moveRequests';

// Tests in the node environment (no page) get nothing of this.
const page = typeof window !== 'undefined';

// Loaded once the test file's own modules are, so that its mocks reach what
// the answers call.
beforeAll(async () => {
  const [{ connectAreas }, { SETTINGS_SECTIONS }] = await Promise.all([import('../connect'), import('../settingsSections')]);
  connectAreas();
  hostSections(SETTINGS_SECTIONS);
});

beforeEach(() => {
  if (!page) return;
  installFakeHost();
  localStorage.clear();
});

afterEach(() => {
  if (!page) return;
  cleanup();
  toasts.reset();
  resetErrorReporter();
  resetErrorReportCache();
  tabStore.reset();
  navigationHistory.reset();
  navigationHistory.setSuppressed(false);
  themeSetting.set('automatic');
  systemPrefersDark.set(true);
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('data-diff-theme');
  document.documentElement.removeAttribute('style');
  panelLayoutStore.reset();
  sidebarWidths.set({ ...INITIAL_SIDEBAR_WIDTHS });
  preferencesLoaded.set(false);
  showTerms.set(false);
  whatsNewDialog.set(null);
  UpdateChecker.resetForTests();
  restartDialog.set({ open: false, installing: false });
  resetPreferenceStores();
  workspaceStore.clear();
  fileTreeStore.reset();
  pendingRevealPath.set(null);
  resetProjectFlow();
  tabContentStore.reset();
  resetAutoSaveForTests();
  resetTextCache();
  resetCloseFlowForTests();
  resetKeptTextsForTests();
  resetReplaceQuestion();
  showKeyboardShortcuts.set(false);
  resetSettingsPanelMemory();
  resetSettingsServices();
  graphIndexStore.clear();
  resetSemanticIndex();
  resetProjectSearchStores();
  versionsStore.clear();
  versionStatsStore.clear();
  checkpointsStore.clear();
  autoVersioningScheduler.reset();
  outlineStore.reset();
  resetOutlineFeed();
  resetNavigation();
  proposalsStore.clear();
  resetLineCounts();
  mcpStatus.reset();
  onboardingStore.reset();
  resetDragDropBridge();
  resetMoveRequestsForTests();
});
