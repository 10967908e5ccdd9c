// Measures shared by the window benchmarks.

/**
 * A page script (for App.evaluate) that answers the main thread's busy time
 * over 10 s: what the page spends outside a message ping-pong, in ms.
 */
export const BUSY = `
  const channel = new MessageChannel();
  let last = performance.now();
  let busy = 0;
  const end = last + 10000;
  await new Promise((resolve) => {
    channel.port1.onmessage = () => {
      const now = performance.now();
      if (now - last > 1) busy += now - last;
      last = now;
      if (now < end) channel.port2.postMessage(0);
      else resolve();
    };
    channel.port2.postMessage(0);
  });
  return busy;`;

/**
 * A page script (for App.evaluate) that puts the caret at the end of the
 * first line of the styled editor that starts with `start`.
 */
export function caretAtEndOfLine(start) {
  return `
  const line = [...document.querySelectorAll('.styled-editor .cm-content .cm-line')].find((l) => l.textContent.startsWith(${JSON.stringify(start)}));
  const range = document.createRange();
  range.selectNodeContents(line);
  range.collapse(false);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);`;
}
