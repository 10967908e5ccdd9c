// Vitest setup: every test starts with a fresh fake host, empty local storage,
// and the page-wide stores of app/ back at their start.
import { afterEach, beforeEach } from 'vitest';
import { cleanup } from '@testing-library/svelte';
import { installFakeHost } from './fakeHost';
import { toasts } from '../toasts';
import { resetErrorReporter } from '../errors/reporter';
import { resetErrorReportCache } from '../errors/report';
import { tabStore } from '../tabs/tabStore';
import { navigationHistory } from '../tabs/navigationHistory';
import { themeSetting, systemPrefersDark } from '../theme';
import { panelLayoutStore } from '../layout/panelLayout';
import { INITIAL_SIDEBAR_WIDTHS, sidebarWidths } from '../layout/sidebarWidths';
import { preferencesLoaded, showTerms } from '../startup';
import { resetPreferenceStores } from '../../settings/preferences';
import { workspaceStore } from '../../workspace/workspace';
import { fileTreeStore, pendingRevealPath } from '../../workspace/fileTree';
import { resetProjectFlow } from '../../workspace/projectLifecycle';
import { tabContentStore } from '../../documents/tabContent';
import { resetAutoSaveForTests } from '../../documents/autoSave';
import { resetTextCache } from '../../documents/textCache';
import { saveDialog } from '../../documents/closeFlow';
import { showKeyboardShortcuts } from '../shortcuts';
import { resetSettingsPanelMemory } from '../../settings/settingsEditor';
import { resetSettingsServices } from '../../settings/services';
import { graphIndexStore } from '../../links/graphIndexStore';
import { resetSemanticIndex } from '../../search/semanticIndexService';
import { resetProjectSearchStores } from '../../search/projectSearchStores';
import { versionStatsStore, versionsStore } from '../../versions/versionsStore';
import { checkpointsStore } from '../../versions/checkpointsStore';
import { autoVersioningScheduler } from '../../versions/autoVersioning';
import { outlineStore } from '../../documents/outline/outlineStore';
import { resetOutlineFeed } from '../../documents/outline/outlineFeed';
import { resetNavigation } from '../../documents/editor/navigation';

// Tests in the node environment (no page) get nothing of this.
const page = typeof window !== 'undefined';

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
  resetPreferenceStores();
  workspaceStore.clear();
  fileTreeStore.reset();
  pendingRevealPath.set(null);
  resetProjectFlow();
  tabContentStore.reset();
  resetAutoSaveForTests();
  resetTextCache();
  saveDialog.set(null);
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
});
