// A whole preferences record as the core answers `get_preferences` for a
// new user, for tests to start from.
export { defaultPreferences } from '../preferenceDefaults';
