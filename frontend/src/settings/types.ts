export type { Preferences, PreferencesUpdate, PanelLayout, PanelConfig, RecentProject } from '../app/coreTypes';
