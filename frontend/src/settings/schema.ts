/**
 * What the settings panel shows: its sections in display order and the
 * settings of each, described as data. A hosted section (`customComponent`)
 * is drawn by its own part's component; every other one by the generic
 * section from these rows.
 */

export type SettingType = 'toggle' | 'select' | 'number' | 'range';

export interface SettingOption {
  value: string;
  label: string;
}

/** A record the panel edits: the preferences as JSON. */
export type SettingsRecord = Record<string, unknown>;

export interface Setting {
  /** A preference key, or a dotted path into a group ("auto_versioning.interval_minutes"). */
  key: string;
  label: string;
  description?: string;
  type: SettingType;
  /** Read only by the range control, for its tick mark. */
  defaultValue: unknown;
  options?: SettingOption[];
  min?: number;
  max?: number;
  step?: number;
  unit?: string;
  /** A heading shown above the setting. */
  groupLabel?: string;
  indent?: boolean;
  /** The setting shows only while this holds on the working copy. */
  visibleWhen?: (preferences: SettingsRecord) => boolean;
}

export interface SettingsSectionSchema {
  id: string;
  title: string;
  order: number;
  /** A missing value counts as true. */
  defaultCollapsed?: boolean;
  /** The name of a hosted component (`SETTINGS_SECTIONS`). */
  customComponent?: string;
  settings: Setting[];
}

export interface SettingsSchema {
  version: number;
  sections: SettingsSectionSchema[];
}

/** The value at a dotted key; undefined when an intermediate value is missing or null. */
export function getByPath(record: unknown, key: string): unknown {
  let value: unknown = record;
  for (const part of key.split('.')) {
    if (value === null || typeof value !== 'object') return undefined;
    value = (value as Record<string, unknown>)[part];
  }
  return value;
}

/** Sets the value at a dotted key, creating an empty object for every missing intermediate. */
export function setByPath(record: SettingsRecord, key: string, value: unknown): void {
  const parts = key.split('.');
  let target = record;
  for (const part of parts.slice(0, -1)) {
    const next = target[part];
    if (next === null || typeof next !== 'object') target[part] = {};
    target = target[part] as SettingsRecord;
  }
  target[parts[parts.length - 1]!] = value;
}

/** A test that holds while the boolean at `key` is true (missing counts as false). */
const whenOn = (key: string) => (preferences: SettingsRecord) => getByPath(preferences, key) === true;

const options = (...pairs: [string, string][]): SettingOption[] => pairs.map(([value, label]) => ({ value, label }));

export const settingsSchema: SettingsSchema = {
  version: 1,
  sections: [
    {
      id: 'startup',
      title: 'Startup',
      order: 8,
      defaultCollapsed: true,
      settings: [
        {
          key: 'auto_reopen_last_project',
          label: 'Reopen last project on startup',
          description: 'Skip the welcome screen and open the most recent project',
          type: 'toggle',
          defaultValue: false,
        },
      ],
    },
    {
      id: 'appearance',
      title: 'Appearance',
      order: 10,
      defaultCollapsed: true,
      settings: [
        {
          key: 'theme',
          label: 'Theme',
          description: 'Choose the application color scheme',
          type: 'select',
          defaultValue: 'automatic',
          options: options(['automatic', 'Automatic'], ['light', 'Light'], ['dark', 'Dark']),
        },
        {
          key: 'diff_color_scheme',
          label: 'Diff color scheme',
          description: 'Colorblind-friendly uses blue/orange instead of red/green for diffs',
          type: 'select',
          defaultValue: 'default',
          options: options(['default', 'Default (red/green)'], ['colorblind', 'Colorblind-friendly (blue/orange)']),
        },
      ],
    },
    {
      id: 'editor',
      title: 'Editor',
      order: 15,
      defaultCollapsed: true,
      settings: [
        { key: 'text_size', label: 'Text size', type: 'range', defaultValue: 14, min: 10, max: 28, step: 2 },
        {
          key: 'font_family',
          label: 'Font',
          description: 'Font used in the Styled editor',
          type: 'select',
          defaultValue: 'inter',
          options: options(['system', 'System UI'], ['inter', 'Inter'], ['space_mono', 'Space Mono']),
        },
        {
          key: 'line_height',
          label: 'Line spacing',
          description: 'Vertical spacing between lines in the editor',
          type: 'select',
          defaultValue: '1.7',
          options: options(['1.4', 'Compact'], ['1.7', 'Normal'], ['2.0', 'Relaxed']),
        },
        {
          key: 'auto_save',
          label: 'Auto-save',
          description: 'Automatically save changes',
          type: 'toggle',
          defaultValue: true,
        },
        {
          key: 'tab_size',
          label: 'Tab size',
          description: 'Number of spaces per tab',
          type: 'number',
          defaultValue: 4,
          min: 2,
          max: 8,
          step: 2,
        },
        {
          key: 'show_formatting',
          label: 'Default editor mode',
          description: 'Use styled markdown by default (individual tabs remember their own mode)',
          type: 'toggle',
          defaultValue: true,
        },
        {
          key: 'show_toolbar',
          label: 'Formatting toolbar',
          description: 'Show formatting buttons (bold, italic, lists, etc.)',
          type: 'toggle',
          defaultValue: true,
        },
        {
          key: 'show_line_numbers_styled',
          label: 'In Styled editor',
          type: 'toggle',
          defaultValue: false,
          groupLabel: 'Line numbers',
          indent: true,
        },
        { key: 'show_line_numbers_plain', label: 'In Plain editor', type: 'toggle', defaultValue: true, indent: true },
        {
          key: 'spell_check',
          label: 'Spell check',
          description: 'Highlight misspelled words',
          type: 'toggle',
          defaultValue: true,
        },
        {
          key: 'post_proposal_display',
          label: 'After accepting a proposal, show',
          description: 'What to display after accepting a proposal (reject always returns to previous file)',
          type: 'select',
          defaultValue: 'all_modified',
          options: options(['all_modified', 'All modified files'], ['previous_file', 'Previous editor file']),
        },
        {
          key: 'default_diff_view_mode',
          label: 'Default diff view',
          description: 'How to display diffs when opening proposals',
          type: 'select',
          defaultValue: 'side-by-side',
          options: options(['side-by-side', 'Side-by-side'], ['inline', 'Inline']),
        },
      ],
    },
    {
      id: 'knowledge_graph',
      title: 'Internal Links',
      order: 18,
      defaultCollapsed: true,
      settings: [
        {
          key: 'link_auto_update',
          label: 'Update links on file rename',
          description: 'When a file is renamed or moved, update links in other files that point to it',
          type: 'select',
          defaultValue: 'auto_scan',
          options: options(['auto_update', 'Auto-update silently'], ['auto_scan', 'Scan and confirm'], ['off', 'Off']),
        },
      ],
    },
    {
      id: 'file-tree',
      title: 'File Tree',
      order: 19,
      defaultCollapsed: true,
      settings: [
        {
          key: 'file_tree_auto_reveal',
          label: 'Auto-reveal active file',
          description: 'Automatically scroll the file tree to show the currently active file',
          type: 'toggle',
          defaultValue: true,
        },
      ],
    },
    {
      id: 'versioning',
      title: 'Snapshots',
      order: 20,
      defaultCollapsed: true,
      customComponent: 'VersioningSection',
      settings: [
        {
          key: 'auto_versioning.snapshot_on_proposal',
          label: 'Snapshot on proposal acceptance',
          description: 'Capture file state before and after accepting proposals',
          type: 'toggle',
          defaultValue: true,
        },
        {
          key: 'auto_versioning.interval_enabled',
          label: 'Auto-snapshot every',
          description: 'Automatically create snapshots at regular intervals',
          type: 'toggle',
          defaultValue: false,
        },
        {
          key: 'auto_versioning.interval_minutes',
          label: 'Interval',
          type: 'select',
          defaultValue: '5',
          options: options(['1', '1 minute'], ['5', '5 minutes'], ['15', '15 minutes'], ['30', '30 minutes']),
          visibleWhen: whenOn('auto_versioning.interval_enabled'),
        },
        {
          key: 'auto_versioning.on_every_save',
          label: 'New snapshot on every save',
          description: 'Create a snapshot each time you save (uses more storage)',
          type: 'toggle',
          defaultValue: false,
        },
        {
          key: 'simple_version_pruning.max_age_enabled',
          label: 'Delete snapshots older than',
          type: 'toggle',
          defaultValue: false,
        },
        {
          key: 'simple_version_pruning.max_age_days',
          label: 'Days',
          type: 'number',
          defaultValue: 30,
          min: 1,
          max: 365,
          unit: 'days',
          visibleWhen: whenOn('simple_version_pruning.max_age_enabled'),
        },
        {
          key: 'simple_version_pruning.max_count_enabled',
          label: 'Limit snapshots per file',
          type: 'toggle',
          defaultValue: false,
        },
        {
          key: 'simple_version_pruning.max_versions_per_file',
          label: 'Max snapshots',
          type: 'number',
          defaultValue: 10,
          min: 3,
          max: 100,
          visibleWhen: whenOn('simple_version_pruning.max_count_enabled'),
        },
      ],
    },
    {
      id: 'proposal_storage',
      title: 'Proposal Storage',
      order: 25,
      defaultCollapsed: true,
      customComponent: 'ProposalStorageSection',
      settings: [
        {
          key: 'proposal_pruning.enabled',
          label: 'Auto-prune proposal history',
          description: 'Automatically remove old accepted/rejected proposals',
          type: 'toggle',
          defaultValue: false,
        },
        {
          key: 'proposal_pruning.max_size_mb',
          label: 'Max storage',
          type: 'number',
          defaultValue: 50,
          min: 1,
          max: 100,
          unit: 'MB',
          visibleWhen: whenOn('proposal_pruning.enabled'),
        },
        {
          key: 'proposal_pruning.max_age_days',
          label: 'Max age',
          type: 'number',
          defaultValue: 30,
          min: 1,
          max: 365,
          unit: 'days',
          visibleWhen: whenOn('proposal_pruning.enabled'),
        },
      ],
    },
    {
      id: 'updates',
      title: 'Updates',
      order: 27,
      defaultCollapsed: true,
      customComponent: 'UpdatesSection',
      settings: [
        {
          key: 'auto_check_updates',
          label: 'Automatically check for updates',
          description: 'Check for new versions on startup and periodically while the app is open',
          type: 'toggle',
          defaultValue: true,
        },
        {
          key: 'auto_download_updates',
          label: 'Automatically download updates',
          description: 'Download updates in the background as soon as they are available',
          type: 'toggle',
          defaultValue: false,
          visibleWhen: whenOn('auto_check_updates'),
        },
        {
          key: 'show_whats_new',
          label: "Show 'What's New' after updates",
          description: 'Display a summary of changes when the app launches after an update',
          type: 'toggle',
          defaultValue: true,
        },
      ],
    },
    {
      id: 'claude_integration',
      title: 'Claude Integration',
      order: 30,
      defaultCollapsed: false,
      customComponent: 'ClaudeIntegrationSection',
      settings: [],
    },
    {
      id: 'onboarding',
      title: 'Onboarding',
      order: 35,
      defaultCollapsed: false,
      customComponent: 'OnboardingSection',
      settings: [],
    },
    {
      id: 'about',
      title: 'About',
      order: 100,
      defaultCollapsed: true,
      customComponent: 'AboutSection',
      settings: [],
    },
  ],
};

/** The sections in ascending `order`. */
export function orderedSections(schema: SettingsSchema = settingsSchema): SettingsSectionSchema[] {
  return [...schema.sections].sort((a, b) => a.order - b.order);
}
