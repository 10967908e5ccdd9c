/**
 * The settings both editors change while open: line numbers, read-only and
 * spell checking. Each sits in a compartment of its own, so a change
 * reconfigures only these and keeps the document, its history and selection.
 */
import { Compartment, EditorState, type Extension, type StateEffect } from '@codemirror/state';
import { EditorView, lineNumbers } from '@codemirror/view';

export interface EditorSwitchValues {
  lineNumbers: boolean;
  readonly: boolean;
  spellcheck: boolean;
}

export interface EditorSwitches {
  /** The extension to make the editor with. */
  extension(values: EditorSwitchValues): Extension;
  /** The effects that set the switches anew. */
  reconfigure(values: EditorSwitchValues): StateEffect<unknown>[];
}

export function editorSwitches(): EditorSwitches {
  const compartments = [new Compartment(), new Compartment(), new Compartment()] as const;
  const configs = ({ lineNumbers: numbered, readonly, spellcheck }: EditorSwitchValues): Extension[] => [
    numbered ? lineNumbers() : [],
    [EditorState.readOnly.of(readonly), EditorView.editable.of(!readonly)],
    EditorView.contentAttributes.of({ spellcheck: spellcheck ? 'true' : 'false' }),
  ];
  return {
    extension: (values) => configs(values).map((config, i) => compartments[i]!.of(config)),
    reconfigure: (values) => configs(values).map((config, i) => compartments[i]!.reconfigure(config)),
  };
}
