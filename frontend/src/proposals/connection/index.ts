export {
  mcpStatus,
  mcpVersion,
  showMcpWarning,
  mcpWarningDetails,
  showOnboardingBanner,
  onboardingBannerDismissed,
  showClaudeNotConnected,
  type McpWarningDetails,
} from './mcpStatus';
export { desktopHeartbeat } from './desktopHeartbeat';
export { default as McpWarningBanner } from './McpWarningBanner.svelte';
export { default as ConnectClaudeBanner } from './ConnectClaudeBanner.svelte';
export { default as ClaudeConnectionPopover } from './ClaudeConnectionPopover.svelte';
export { default as ClaudeIntegrationSection } from './ClaudeIntegrationSection.svelte';
