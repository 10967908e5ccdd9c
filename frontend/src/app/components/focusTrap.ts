/**
 * Keeps keyboard focus inside a modal card: focuses its `data-autofocus`
 * element (or its first focusable one) on the next animation frame, and wraps
 * Tab and Shift+Tab at the ends. The focusable elements are looked up afresh
 * at every key press, so the card may change while it is open. The focus from
 * before is neither remembered nor restored.
 */
export const FOCUSABLE_SELECTOR =
  'a[href], button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusableIn(node: HTMLElement): HTMLElement[] {
  return [...node.querySelectorAll<HTMLElement>(FOCUSABLE_SELECTOR)];
}

export function focusTrap(node: HTMLElement): { destroy(): void } {
  const frame = requestAnimationFrame(() => {
    const target = node.querySelector<HTMLElement>('[data-autofocus]') ?? focusableIn(node)[0];
    target?.focus();
  });

  function onKeydown(event: KeyboardEvent): void {
    if (event.key !== 'Tab') return;
    const focusable = focusableIn(node);
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    if (!first || !last) return;
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  }

  node.addEventListener('keydown', onKeydown);
  return {
    destroy() {
      cancelAnimationFrame(frame);
      node.removeEventListener('keydown', onKeydown);
    },
  };
}
