/** Records for the version tests. */
import type { FileVersion, NamedVersion } from '../app/versionTypes';

export function version(overrides: Partial<FileVersion> = {}): FileVersion {
  return {
    version_id: 'v1',
    file_path: 'notes.md',
    parent_version: null,
    source: { type: 'human', id: 'local-user', name: 'User' },
    trigger: 'direct_edit',
    content_hash: 'h1',
    timestamp: new Date(Date.now() - 5 * 60_000).toISOString(),
    description: null,
    proposal_id: null,
    ...overrides,
  };
}

export function tag(overrides: Partial<NamedVersion> = {}): NamedVersion {
  return {
    id: 't1',
    file_path: 'notes.md',
    version_id: 'v1',
    name: 'Draft',
    label: null,
    color: 'tag-red',
    created_at: new Date().toISOString(),
    ...overrides,
  };
}
