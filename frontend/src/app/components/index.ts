export { default as Dialog } from './Dialog.svelte';
export { default as EmptyState } from './EmptyState.svelte';
export { default as HighlightedText } from './HighlightedText.svelte';
export { default as Icon } from './Icon.svelte';
export { default as PanelHeader } from './PanelHeader.svelte';
export { default as SegmentedControl } from './SegmentedControl.svelte';
export { focusTrap, focusableIn, FOCUSABLE_SELECTOR } from './focusTrap';
export type { IconName } from './icons';
export type { EmptyStateIcon, SegmentOption, TextSegment } from './types';
