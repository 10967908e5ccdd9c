/**
 * The one module that knows how the page reaches the desktop shell and the
 * core. Everything else imports `invoke`, `listen` and `shell` from here, and
 * unit tests replace this module with a double.
 *
 * The shell injects a bridge object (`window.__TUVEK__`) before any script of
 * the page runs. A call resolves with the reply (JSON decoded, or a
 * Uint8Array for a raw-byte reply) or rejects with the error exactly as the
 * core or the shell wrote it, usually a plain text.
 */

import type {
  AcceptReply,
  FileGraphContext,
  BacklinkEntry,
  FileInfo,
  GraphChanges,
  GraphIndex,
  ImportResult,
  LinkReplacement,
  InitializeProjectResult,
  McpCompatibility,
  NestedProjectScanResult,
  Preferences,
  PreferencesUpdate,
  ProjectStorageInfo,
  RelatedFile,
  SearchResponse,
  SemanticIndexStatusReply,
  SemanticSearchResult,
  Proposal,
  ProposalPruneResult,
  ProposalStats,
  StaleCheck,
  TextCacheOutcome,
  TreeNode,
  UpdateCheckResult,
} from './coreTypes';
import type {
  Checkpoint,
  CheckpointData,
  CheckpointFileDiff,
  CheckpointPruneResult,
  CheckpointStats,
  FileVersion,
  NamedVersion,
  RestoreEvent,
  VersionPruneResult,
  VersionStats,
} from './versionTypes';

export type * from './coreTypes';

/** Commands of the core: name → arguments and result. Grows with the core. */
export interface Commands {
  get_app_version: { args: undefined; result: string };
  get_platform: { args: undefined; result: string };
  validate_folder_path: { args: { path: string }; result: boolean };
  get_startup_stale_locks: { args: undefined; result: string[] };
  get_preferences: { args: undefined; result: Preferences };
  save_preferences: { args: { preferences: PreferencesUpdate }; result: null };
  get_root_path: { args: undefined; result: string | null };
  set_root_path: { args: { path: string }; result: null };
  clear_root_path: { args: undefined; result: null };
  list_files: { args: { subpath?: string | null }; result: FileInfo[] };
  list_files_tree: { args: { subpath: string | null; maxDepth: number }; result: TreeNode[] };
  scan_for_nested_projects: { args: { path: string }; result: NestedProjectScanResult };
  check_project_storage: { args: { path: string }; result: ProjectStorageInfo };
  check_icloud_eviction: { args: { path: string }; result: boolean };
  initialize_project_if_needed: { args: undefined; result: InitializeProjectResult };
  create_starter_project: { args: undefined; result: string };
  restore_onboarding_files: { args: undefined; result: string | null };
  start_graph_rebuild: { args: undefined; result: null };
  rename_item: { args: { oldPath: string; newPath: string }; result: null };
  create_folder: { args: { path: string }; result: null };
  delete_item: { args: { path: string }; result: null };
  import_external_files: { args: { sourcePaths: string[]; destFolder: string }; result: ImportResult };
  write_file: { args: { path: string; content: string }; result: null };
  read_file: { args: { path: string }; result: string };
  scan_and_cache_documents_with_status: { args: undefined; result: TextCacheOutcome[] };
  /** A version of the file's text, or of `content` when given (the file need not exist then). */
  create_file_version: {
    args: { filePath: string; trigger: string; description?: string | null; content?: string };
    result: FileVersion;
  };
  /**
   * Keeps text that auto-save does not write outside the file (null removes it); it waits for no lock.
   * `displaced`: a text typed in a tab that gave way to another file's, kept beside the path's own and
   * never removed by the page.
   */
  keep_unsaved_text: { args: { filePath: string; content: string | null; displaced?: true }; result: null };
  /** Snapshots of the texts kept unsaved, as opening the project makes them. */
  snapshot_unsaved_texts: { args: undefined; result: KeptSnapshot[] };
  get_file_versions: { args: { filePath: string }; result: FileVersion[] };
  get_named_versions: { args: { filePath?: string }; result: NamedVersion[] };
  get_version_content: { args: { filePath: string; versionId: string }; result: string };
  get_version_before_content: { args: { filePath: string; versionId: string }; result: string };
  restore_file_to_version: { args: { filePath: string; versionId: string }; result: FileVersion };
  restore_file_to_version_before: { args: { filePath: string; versionId: string }; result: FileVersion };
  create_named_version: {
    args: { filePath: string; versionId: string; name: string; label?: string | null; color?: string | null };
    result: NamedVersion;
  };
  delete_named_version: { args: { id: string }; result: boolean };
  update_named_version: { args: { id: string; name?: string; color?: string | null }; result: NamedVersion };
  update_version_description: {
    args: { filePath: string; versionId: string; description?: string | null };
    result: FileVersion;
  };
  delete_file_version: { args: { filePath: string; versionId: string }; result: boolean };
  get_version_stats: { args: undefined; result: VersionStats };
  prune_versions_manual: { args: undefined; result: VersionPruneResult };
  get_files_needing_versioning: { args: undefined; result: string[] };
  get_all_checkpoints: { args: undefined; result: Checkpoint[] };
  get_baseline_checkpoint_id: { args: undefined; result: string | null };
  get_restore_events: { args: undefined; result: RestoreEvent[] };
  create_checkpoint: { args: { trigger: string; description?: string | null }; result: Checkpoint };
  get_checkpoint_by_id: { args: { checkpointId: string }; result: CheckpointData | null };
  restore_to_checkpoint: { args: { checkpointId: string }; result: unknown };
  get_checkpoint_diff: { args: { checkpointId: string }; result: CheckpointFileDiff[] };
  restore_file_from_checkpoint: { args: { checkpointId: string; filePath: string }; result: unknown };
  log_restore_event: { args: { checkpointId: string; filesRestored: string[] }; result: RestoreEvent };
  get_checkpoint_stats: { args: undefined; result: CheckpointStats };
  prune_checkpoints_manual: { args: undefined; result: CheckpointPruneResult };
  open_with_default_app: { args: { path: string }; result: null };
  reveal_item_in_file_manager: { args: { path: string }; result: null };
  rename_project_folder: { args: { newName: string }; result: string };
  get_semantic_files_under_prefix: { args: { prefix: string }; result: string[] };
  scan_rename_link_updates: { args: { oldPath: string; newPath: string }; result: LinkReplacement[] };
  apply_rename_link_updates: { args: { replacements: LinkReplacement[] }; result: string[] };
  open_url: { args: { url: string }; result: null };
  get_eula_text: { args: undefined; result: string };
  get_privacy_policy_text: { args: undefined; result: string };
  get_license_text: { args: undefined; result: string };
  get_whats_new: { args: undefined; result: string };
  check_for_updates: { args: undefined; result: UpdateCheckResult };
  get_graph_index: { args: undefined; result: GraphIndex };
  get_graph_changes: { args: { since: string | null }; result: GraphChanges };
  get_graph_updated_at: { args: undefined; result: string };
  rebuild_graph_index: { args: undefined; result: GraphIndex };
  get_file_graph_context: { args: { filePath: string }; result: FileGraphContext };
  get_backlinks: { args: { filePath: string }; result: BacklinkEntry[] };
  search_project: {
    args: { query: string; caseSensitive: boolean; wholeWord: boolean; searchId: string };
    result: SearchResponse;
  };
  ensure_model_available: { args: undefined; result: unknown };
  rebuild_semantic_index: { args: undefined; result: null };
  update_semantic_index: { args: { changedFiles: string[] }; result: null };
  get_semantic_index_status: { args: undefined; result: SemanticIndexStatusReply };
  scan_semantic_changes: { args: undefined; result: string[] };
  scan_and_cache_pdf_text: { args: undefined; result: number };
  semantic_search: { args: { query: string; maxResults: number }; result: SemanticSearchResult[] };
  get_related_files: { args: { filePath: string; maxResults: number }; result: RelatedFile[] };
  resolve_wiki_link_command: { args: { target: string; sourcePath?: string }; result: string | null };
  get_all_proposals: { args: undefined; result: Proposal[] };
  /** The proposal the core reaches by `id`, or null. */
  get_proposal: { args: { id: string }; result: Proposal | null };
  check_proposal_stale: { args: { id: string }; result: StaleCheck };
  /** Null, or the moves the accept did not make (skipped, or found made already), by change index. */
  accept_proposal: { args: { id: string }; result: AcceptReply | null };
  /** `reason` left out when the user gave none. */
  reject_proposal: { args: { id: string; reason?: string }; result: null };
  /**
   * Sets aside the interrupted accept of the proposal that another computer or
   * user began, its earlier texts kept in their files' History first. Refused
   * while some of them have not reached this computer, unless `anyway`.
   */
  set_aside_interrupted_accept: { args: { id: string; anyway?: boolean }; result: SetAsideAccept };
  get_proposal_stats: { args: undefined; result: ProposalStats };
  prune_proposals_manual: { args: undefined; result: ProposalPruneResult };
  check_mcp_compatibility: { args: undefined; result: McpCompatibility };
  clear_mcp_status: { args: undefined; result: null };
  write_desktop_status: { args: undefined; result: null };
  install_extension: { args: undefined; result: null };
  reveal_extension: { args: undefined; result: null };
  read_file_binary: { args: { path: string }; result: Uint8Array };
  write_file_binary: { args: { path: string; data: number[] }; result: null };
  extract_pdf_text: { args: { path: string; startPage: number | null; endPage: number | null }; result: unknown };
}

/** A snapshot made of a text kept unsaved when the program last ended. */
export interface KeptSnapshot {
  file_path: string;
  version_id: string;
}

/** What setting an interrupted accept aside found. */
export interface SetAsideAccept {
  /** Files holding the interrupted accept's text; their earlier texts are now in their History. */
  changed_files: string[];
  /** Files the interrupted accept created. */
  created_files: string[];
  /** Earlier texts not kept: they had not reached this computer when it was set aside anyway. */
  not_kept: number;
}

/** An accept begun on this computer that another computer or user set aside. */
export interface SetAsideHere {
  id: string;
  /** Files whose earlier texts are now in their History. */
  paths: string[];
}

/** Events of the core: name → payload. */
export interface Events {
  'stale-locks-cleaned': string[];
  /** A proposals file that did not parse was set aside, its copy kept. */
  'proposals-file-set-aside': null;
  /** Opening the project finished or undid an accept that a crash had cut short. */
  'accept-recovered': 'rolled_back' | 'completed';
  /** Opening the project made snapshots of texts left unsaved when the last run ended, by path. */
  'unsaved-texts-kept': KeptSnapshot[];
  /**
   * Opening the project found accepts that another computer or user began and
   * did not finish: the ids of the proposals they hold back.
   */
  'accept-interrupted-elsewhere': string[];
  /** Opening the project found an accept begun here set aside on another computer or by another user. */
  'accept-set-aside-elsewhere': SetAsideHere;
  /** Opening the project removed what a link update cut short left: some notes may still link to the old place. */
  'link-updates-interrupted': null;
  'graph-rebuild-complete': null;
  'text-cache-scan-paths': string[];
  'text-cache-file-started': string;
  'text-cache-file-done': TextCacheOutcome;
  'semantic-scan-paths': string[];
  'semantic-file-started': string;
  'semantic-file-indexed': string;
  'semantic-hot-enqueued': string[];
  /**
   * The window is to close (`ask`: the user may be asked about unsaved text)
   * or the process to end (a logout, a kill). The page acknowledges it at
   * once and ends the program itself.
   */
  'close-requested': { ask: boolean };
  'tuvek://drag-drop': DragDropEvent;
  'tuvek://updater-download': UpdaterDownloadEvent;
}

/** An update the self-updater offers: a version above the running one. */
export interface OfferedUpdate {
  version: string;
  body: string | null;
}

/** Progress of the self-updater's download. */
export type UpdaterDownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** Where a native drag is over the view, in CSS pixels. */
export interface DragPosition {
  x: number;
  y: number;
}

/**
 * One phase of files dragged onto the window from another program. The shell
 * takes such drags itself; the page never sees them as browser drops. Paths
 * are absolute and only local files (a dragged web link gives none).
 */
export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: DragPosition }
  | { type: 'over'; position: DragPosition }
  | { type: 'leave' }
  | { type: 'drop'; paths: string[]; position: DragPosition };

export type UnlistenFn = () => void;

/** What the shell injects into the page. */
export interface Bridge {
  invoke(name: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): UnlistenFn;
  /** Whether this build has an update host to check. */
  readonly updates?: boolean;
}

declare global {
  interface Window {
    __TUVEK__?: Bridge;
  }
}

function bridge(): Bridge {
  const found = window.__TUVEK__;
  if (!found) throw new Error('The desktop shell is not available');
  return found;
}

// Calls the bridge so that every failure, a missing bridge included, arrives
// as a rejection: callers handle errors with `.catch` or `await` alone.
async function call(name: string, args: unknown): Promise<unknown> {
  return bridge().invoke(name, args);
}

type ArgsOf<K extends keyof Commands> = Commands[K]['args'] extends undefined
  ? []
  : [args: Commands[K]['args']];

/** Calls a command of the core. */
export function invoke<K extends keyof Commands>(
  name: K,
  ...args: ArgsOf<K>
): Promise<Commands[K]['result']> {
  return call(name, args[0] ?? {}) as Promise<Commands[K]['result']>;
}

/** Calls a command with a raw byte body instead of JSON arguments. */
export function invokeBytes(name: keyof Commands, body: Uint8Array): Promise<unknown> {
  return call(name, body);
}

/** Listens to a core event; resolves with the function that stops listening. */
export async function listen<E extends keyof Events>(
  event: E,
  handler: (payload: Events[E]) => void,
): Promise<UnlistenFn> {
  return bridge().listen(event, handler as (payload: unknown) => void);
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
  cancelLabel?: string;
}

function plugin<T>(name: string, args: object = {}): Promise<T> {
  return call(`plugin:${name}`, args) as Promise<T>;
}

/** The shell's own calls: window, native dialogs, process. */
export const shell = {
  setTitle: (title: string) => plugin<null>('window|set_title', { title }),
  title: () => plugin<string>('window|title'),
  /** A path, a list of paths when `multiple`, or null when cancelled. */
  open: (options: OpenDialogOptions = {}) => plugin<string | string[] | null>('dialog|open', options),
  /** The chosen path, or null when cancelled. */
  save: (options: SaveDialogOptions = {}) => plugin<string | null>('dialog|save', options),
  message: (message: string, options: MessageDialogOptions = {}) =>
    plugin<null>('dialog|message', { message, ...options }),
  ask: (message: string, options: MessageDialogOptions = {}) =>
    plugin<boolean>('dialog|ask', { message, ...options }),
  confirm: (message: string, options: MessageDialogOptions = {}) =>
    plugin<boolean>('dialog|confirm', { message, ...options }),
  exit: (code = 0) => plugin<null>('process|exit', { code }),
  /** Tells the shell that the page took a "close-requested" in hand. */
  acknowledgeClose: () => plugin<null>('app|acknowledge_close'),
  restart: () => plugin<null>('process|restart'),
};

/**
 * Whether this build can update itself at all: a build made without an
 * update host has nothing to check, so the update views say so instead.
 */
export function updatesBuiltIn(): boolean {
  return window.__TUVEK__?.updates === true;
}

/**
 * The self-updater. `check` answers the offered update or null; `download`
 * fetches and verifies it, telling `onEvent` how far it got; `install` puts
 * the downloaded release in place of the running one (restart afterwards).
 */
export const updater = {
  check: () => plugin<OfferedUpdate | null>('updater|check'),
  async download(onEvent: (event: UpdaterDownloadEvent) => void = () => {}): Promise<null> {
    const stop = await listen('tuvek://updater-download', onEvent);
    try {
      return await plugin<null>('updater|download');
    } finally {
      stop();
    }
  },
  install: () => plugin<null>('updater|install'),
};

/**
 * The address at which the page loads a file of the open project (the
 * viewers, `fetch`). Each segment is encoded whole, so a "#" or "?" in a name
 * stays part of the path instead of starting a fragment or a query.
 */
export function projectFileUrl(path: string): string {
  return 'tuvek-file://localhost/' + path.split('/').map(encodeURIComponent).join('/');
}

/**
 * The address of a file by its absolute path (the editor's inline images).
 * The shell serves it only when it lies inside the open project.
 */
export function assetUrl(absolutePath: string): string {
  return 'asset://localhost/' + encodeURIComponent(absolutePath);
}

/** Listens to native file drags over the window; resolves with the function that stops listening. */
export function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn> {
  return listen('tuvek://drag-drop', handler);
}
