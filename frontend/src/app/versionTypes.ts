/** The core's version and checkpoint records as the commands return them (snake_case keys). */

export type VersionTrigger =
  | 'file_created'
  | 'proposal_accepted'
  | 'session_end'
  | 'direct_edit'
  | 'restore'
  | 'external_change'
  | 'auto_interval';

/** Who made a version: the user, the assistant or the system. */
export type VersionSource = { type: 'human' | 'ai'; id: string; name: string } | { type: 'system' };

export interface FileVersion {
  version_id: string;
  file_path: string;
  parent_version: string | null;
  source: VersionSource;
  trigger: VersionTrigger | string;
  content_hash: string;
  /** Present only on versions made when a proposal was accepted. */
  before_content_hash?: string;
  timestamp: string;
  description: string | null;
  proposal_id: string | null;
}

export interface NamedVersion {
  id: string;
  file_path: string;
  version_id: string;
  name: string;
  label: string | null;
  color: string | null;
  created_at: string;
}

export interface VersionStats {
  total_versions: number;
  unique_content_files: number;
  total_size_bytes: number;
  files_with_history: number;
  named_versions_count: number;
}

export interface VersionPruneResult {
  versions_deleted: number;
  content_files_deleted: number;
  bytes_freed: number;
  versions_remaining: number;
  warning: string | null;
}

export type CheckpointTrigger = 'manual' | 'pre_accept';

export interface Checkpoint {
  id: string;
  timestamp: string;
  trigger: CheckpointTrigger;
  description?: string;
  file_count: number;
}

export interface CheckpointData {
  id: string;
  timestamp: string;
  trigger: CheckpointTrigger;
  description?: string;
  file_states: Record<string, string>;
}

export interface RestoreEvent {
  id: string;
  timestamp: string;
  checkpoint_id: string;
  checkpoint_timestamp: string;
  files_restored: string[];
}

export interface CheckpointFileDiff {
  file_path: string;
  status: 'modified' | 'deleted' | 'created';
  checkpoint_content: string | null;
  current_content: string | null;
}

export interface CheckpointPruneResult {
  deleted_count: number;
  deleted_ids: string[];
  remaining_count: number;
  remaining_size_bytes: number;
  warning: string | null;
}

export interface CheckpointStats {
  total_count: number;
  total_size_bytes: number;
  oldest_timestamp: string | null;
  newest_timestamp: string | null;
}
