/**
 * What the settings panel reads from and hands to other parts of the
 * interface that run services of their own: the automatic snapshots, the
 * update checker and the assistant-connection banner. Each line does nothing
 * (or answers the state before that part exists) until its part plugs in
 * here.
 */
export const settingsServices = {
  /** Whether the assistant-connection banner has been dismissed, in this run or an earlier one. */
  bannerDismissed: (): boolean => false,
  /** Hands the whole `auto_versioning` group to the automatic-snapshot scheduler. */
  updateAutoVersioning: (_group: unknown): void => {},
  /** Turns the update checker's automatic checks on or off. */
  setAutoCheckEnabled: (_enabled: boolean): void => {},
  /** Turns the update checker's automatic downloads on or off. */
  setAutoDownloadEnabled: (_enabled: boolean): void => {},
};

const defaults = { ...settingsServices };

/** Back to the defaults above (tests replace lines of it). */
export function resetSettingsServices(): void {
  Object.assign(settingsServices, defaults);
}
