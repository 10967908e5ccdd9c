import type { Snippet } from 'svelte';

/** One button of `SegmentedControl`: its icon when it has one, else its label. */
export interface SegmentOption<V> {
  value: V;
  label?: string;
  icon?: Snippet;
  title?: string;
}

export type EmptyStateIcon = 'file' | 'folder' | 'proposals' | 'history' | 'outline' | 'search' | 'empty';

/** One piece of a highlighted text. */
export interface TextSegment {
  text: string;
  isMatch: boolean;
  isCurrentMatch: boolean;
}
