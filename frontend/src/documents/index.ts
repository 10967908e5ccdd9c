export * from './fileTypes';
export * from './textCache';
export { tabContentStore, dirtyTabs, canSave, type DocumentEntry, type DocumentStatus } from './tabContent';
export { autoSaveController } from './autoSave';
export { afterSave, reloadGraphIndex, queueSemanticUpdate, dropSemanticWaiting } from './followUp';
export { openWithDefaultApp } from './openWithDefaultApp';
export { revealInTree, renameInTree } from './treeRequests';
export { default as EditorHeader } from './EditorHeader.svelte';
export { default as MarkdownPane } from './MarkdownPane.svelte';
export { default as PlainTextEditor } from './PlainTextEditor.svelte';
export { default as StyledEditor } from './StyledEditor.svelte';
export { default as FindBar } from './find/FindBar.svelte';
export { findMatches, type Match } from './find/findMatches';
export { parseHeadings, flattenHeadings, type HeadingNode } from './outline/parseHeadings';
export {
  outlineStore,
  currentHeadings,
  currentCollapsedIds,
  currentVisibleIds,
  currentTocScrollPosition,
  currentNavigationDisabledReason,
} from './outline/outlineStore';
export { default as OutlinePanel } from './outline/OutlinePanel.svelte';
export { linkClickExtension } from './editor/linkClick';
