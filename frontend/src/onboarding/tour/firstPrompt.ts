/**
 * The prompt the walkthrough offers for the user's first collaboration, and
 * its copy to the clipboard.
 */

export const FIRST_PROMPT =
  "Using Tuvek, add a 'Quick Start Checklist' section to the Starter Document, just before Working Notes. " +
  'Include 4-5 actionable steps for someone setting up a new document project.';

/** Resolves whether the prompt reached the clipboard; a failure is logged. */
export async function copyFirstPrompt(): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(FIRST_PROMPT);
    return true;
  } catch (error) {
    console.error('Failed to copy to clipboard:', error);
    return false;
  }
}
