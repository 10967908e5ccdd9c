export * from './tabIds';
export { tabStore, tabs, activeTabId, activeTab, type TabGroup, type TabState, type OpenFileOptions } from './tabStore';
export { tabLabel, tabIcon, proposalTabLabel, PROPOSAL_STATUS_ICONS, type TabProposal, type TabIcon } from './tabLabels';
export {
  saveTabSession,
  restoreTabSession,
  startTabSessionAutoSave,
  tabSessionKey,
  MAX_TAB_SESSIONS,
} from './tabSession';
export { navigationHistory, MAX_HISTORY_ENTRIES, SCROLL_THRESHOLD, type Place } from './navigationHistory';
export { default as TabBar } from './TabBar.svelte';
export { default as FileNotFoundView } from './FileNotFoundView.svelte';
