export {
  proposalsStore,
  proposals,
  pendingProposals,
  pendingCount,
  filteredProposals,
  showHistory,
  showCurrentFileOnly,
  type ProposalsState,
} from './proposalsStore';
export { default as ProposalsPanel } from './ProposalsPanel.svelte';
export * from './connection';
