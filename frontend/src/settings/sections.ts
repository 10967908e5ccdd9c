/**
 * The hosted sections of the settings panel, by the `customComponent` name
 * in the schema. Each is added by the part that owns its settings; a name
 * without a row here is drawn by the generic `SettingsSection`.
 */
import type { Component } from 'svelte';
import type { SettingsRecord, SettingsSectionSchema } from './schema';
import VersioningSection from '../versions/settings/VersioningSection.svelte';
import VersionStorageSection from '../versions/settings/VersionStorageSection.svelte';
import CheckpointStorageSection from '../versions/settings/CheckpointStorageSection.svelte';
import ProposalStorageSection from '../proposals/ProposalStorageSection.svelte';
import ClaudeIntegrationSection from '../proposals/connection/ClaudeIntegrationSection.svelte';
import UpdatesSection from '../updates/UpdatesSection.svelte';
import OnboardingSection from '../onboarding/OnboardingSection.svelte';
import AboutSection from '../about/AboutSection.svelte';

/** What the panel gives every section, generic or hosted. */
export interface SectionProps {
  section: SettingsSectionSchema;
  /** The working copy. */
  preferences: SettingsRecord;
  collapsed: boolean;
  onToggle: () => void;
  /** Reports a change of a schema setting by its key. */
  onSettingChange: (key: string, value: unknown) => void;
}

export const SETTINGS_SECTIONS: Readonly<Record<string, Component<SectionProps>>> = {
  VersioningSection,
  VersionStorageSection,
  CheckpointStorageSection,
  ProposalStorageSection,
  ClaudeIntegrationSection,
  UpdatesSection,
  OnboardingSection,
  AboutSection,
};
