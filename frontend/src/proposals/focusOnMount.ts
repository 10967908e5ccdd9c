/** Moves the focus into a prompt when it appears: its first field, else its first button. */
export function focusOnMount(node: HTMLElement): void {
  const target = node.querySelector<HTMLElement>('textarea, input') ?? node.querySelector<HTMLElement>('button');
  queueMicrotask(() => (target ?? node).focus());
}
