/**
 * The hosted sections of the settings panel, by the `customComponent` name
 * in the schema. Each area that owns settings of its own draws them in a
 * section of its own; the areas lie above this one, so the integration
 * layer hands their sections to the panel (`hostSections`) before the panel
 * is first shown. A name without a section here is drawn by the generic
 * `SettingsSection`.
 */
import type { Component } from 'svelte';
import type { SettingsRecord, SettingsSectionSchema } from './schema';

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

export type HostedSections = Readonly<Record<string, Component<SectionProps>>>;

let hosted: HostedSections = {};

export function hostSections(sections: HostedSections): void {
  hosted = sections;
}

/** The section drawn for a `customComponent` name, if one is hosted under it. */
export function hostedSection(name: string | undefined): Component<SectionProps> | undefined {
  return name ? hosted[name] : undefined;
}
