/**
 * The closing rule of popovers and menus: Escape anywhere and a mouse press
 * outside the element close it. The outside-press listener is installed one
 * tick after opening, so the press that opened it does not close it again.
 */
export function dismissable(node: HTMLElement, onClose: () => void): { destroy(): void; update(next: () => void): void } {
  let close = onClose;
  const onKeydown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape') return;
    event.stopPropagation();
    close();
  };
  const onMousedown = (event: MouseEvent) => {
    if (!node.contains(event.target as Node)) close();
  };
  window.addEventListener('keydown', onKeydown, true);
  const timer = setTimeout(() => window.addEventListener('mousedown', onMousedown, true), 0);
  return {
    update(next) {
      close = next;
    },
    destroy() {
      clearTimeout(timer);
      window.removeEventListener('keydown', onKeydown, true);
      window.removeEventListener('mousedown', onMousedown, true);
    },
  };
}
