/**
 * The desktop status file written at once (the core's heartbeat rewrites it
 * every 30 seconds by itself): the application root calls `writeNow` right
 * after a project folder was opened or located, so the assistant's server
 * program learns the new root without waiting for the next beat.
 */
import { invoke } from '../../app/host';

export const desktopHeartbeat = {
  async writeNow(): Promise<void> {
    try {
      await invoke('write_desktop_status');
    } catch (error) {
      console.error('Failed to write desktop heartbeat:', error);
    }
  },
};
