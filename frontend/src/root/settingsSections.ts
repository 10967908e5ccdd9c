/**
 * The sections that areas host in the settings panel, by the `customComponent`
 * name in the schema (each area's issue adds its row). This module is loaded
 * with the settings panel, the first time the settings are shown.
 */
import SettingsPanel from '../settings/SettingsPanel.svelte';
import { hostSections, type HostedSections } from '../settings/sections';
import VersioningSection from '../versions/settings/VersioningSection.svelte';
import VersionStorageSection from '../versions/settings/VersionStorageSection.svelte';
import CheckpointStorageSection from '../versions/settings/CheckpointStorageSection.svelte';
import ProposalStorageSection from '../proposals/ProposalStorageSection.svelte';
import ClaudeIntegrationSection from '../proposals/connection/ClaudeIntegrationSection.svelte';
import UpdatesSection from '../updates/UpdatesSection.svelte';
import OnboardingSection from '../onboarding/OnboardingSection.svelte';
import AboutSection from '../about/AboutSection.svelte';

export const SETTINGS_SECTIONS: HostedSections = {
  VersioningSection,
  VersionStorageSection,
  CheckpointStorageSection,
  ProposalStorageSection,
  ClaudeIntegrationSection,
  UpdatesSection,
  OnboardingSection,
  AboutSection,
};

/** The settings panel, with every area's section handed to it. */
export function settingsPanel(): typeof SettingsPanel {
  hostSections(SETTINGS_SECTIONS);
  return SettingsPanel;
}
