export * from './preferences';
export type { Preferences, PreferencesUpdate, PanelLayout, PanelConfig, RecentProject } from './types';
