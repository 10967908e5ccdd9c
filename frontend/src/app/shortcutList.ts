/**
 * The fixed list of shortcuts that the keyboard-shortcuts modal shows, in
 * seven groups. Each row has one or more alternative key sequences; "..." is
 * drawn as plain text, not as a key cap.
 */
export interface ShortcutRow {
  label: string;
  keys: string[][];
}

export interface ShortcutGroup {
  title: string;
  rows: ShortcutRow[];
}

export const ELLIPSIS = '...';

/** The list with the key labels of the platform. */
export function shortcutGroups(mac: boolean): ShortcutGroup[] {
  const mod = mac ? '⌘' : 'Ctrl';
  const shift = mac ? '⇧' : 'Shift';
  const alt = mac ? '⌥' : 'Alt';
  return [
    {
      title: 'Navigation',
      rows: [
        { label: 'Close tab', keys: [[mod, 'W']] },
        { label: 'Next tab', keys: [[mod, 'Tab']] },
        { label: 'Previous tab', keys: [[mod, shift, 'Tab']] },
        { label: 'Navigate back', keys: [mac ? [mod, '['] : [alt, '←']] },
        { label: 'Navigate forward', keys: [mac ? [mod, ']'] : [alt, '→']] },
      ],
    },
    {
      title: 'File',
      rows: [
        { label: 'Save', keys: [[mod, 'S']] },
        { label: 'Settings', keys: [[mod, ',']] },
      ],
    },
    {
      title: 'Editor',
      rows: [
        { label: 'Find', keys: [[mod, 'F']] },
        { label: 'Find & Replace', keys: [[mod, alt, 'F']] },
        { label: 'Close find bar', keys: [['Esc']] },
      ],
    },
    {
      title: 'Search',
      rows: [
        { label: 'Project search', keys: [[mod, shift, 'F']] },
        { label: 'Next result', keys: [['Enter']] },
        { label: 'Previous result', keys: [[shift, 'Enter']] },
        { label: 'Close search', keys: [['Esc']] },
      ],
    },
    {
      title: 'Panels',
      rows: [{ label: 'Toggle panel by position', keys: [[mod, '1'], [mod, '2'], [ELLIPSIS]] }],
    },
    {
      title: 'Document Viewer',
      rows: [
        { label: 'Find in document', keys: [[mod, 'F']] },
        { label: 'Next match', keys: [['↓']] },
        { label: 'Previous match', keys: [['↑']] },
      ],
    },
    {
      title: 'File Tree',
      rows: [
        { label: 'Open file / toggle folder', keys: [['Enter']] },
        { label: 'Expand folder', keys: [['→']] },
        { label: 'Collapse folder', keys: [['←']] },
      ],
    },
  ];
}
