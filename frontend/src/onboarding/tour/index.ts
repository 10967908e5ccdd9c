export { default as GuidedTour } from './GuidedTour.svelte';
export { default as FirstCollaborationPrompt } from './FirstCollaborationPrompt.svelte';
export { default as WalkthroughTooltip } from './WalkthroughTooltip.svelte';
export { default as OnboardingCompleteCard } from './OnboardingCompleteCard.svelte';
export { revealTourPanels } from './revealTourPanels';
export { SPOTLIGHT_PADDING, CARD_GAP } from './geometry';
