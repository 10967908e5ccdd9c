/** Proposal records and an open project for the tests of this area. */
import type { FileChange, Proposal } from '../app/host';
import { fakeHost } from '../app/testing/fakeHost';
import { defaultPreferences } from '../app/testing/preferences';
import { getPreferences } from '../settings/preferences';
import { workspaceStore } from '../app/workspace';

export function change(file_path: string, operation: FileChange['operation'] = 'edit', more: Partial<FileChange> = {}): FileChange {
  return { file_path, operation, description: `Change ${file_path}`, new_content: 'new\n', old_content: 'old\n', ...more };
}

export function proposal(id: string, changes: FileChange[], more: Partial<Proposal> = {}): Proposal {
  return {
    id,
    description: `Proposal ${id}`,
    timestamp: '2026-01-01T10:00:00Z',
    status: 'pending',
    source: { type: 'ai', identifier: 'claude' },
    changes,
    ...more,
  };
}

/** Preferences read (so saves go through) and the project /home/u/notes open. */
export async function openTestProject(): Promise<void> {
  fakeHost.handle('get_preferences', defaultPreferences());
  fakeHost.handle('save_preferences', null);
  await getPreferences();
  fakeHost.handle('set_root_path', null);
  fakeHost.handle('list_files', []);
  await workspaceStore.setRootPath('/home/u/notes');
}
