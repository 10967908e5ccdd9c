/**
 * What the guided tour says at each step and what it points at (the
 * `data-tour` values), and the texts of the connect card's states.
 */
import type { ConnectState } from './connectFlow';

export interface TourStep {
  title: string;
  body: string;
  subtext?: string;
  /** The element the spotlight goes round. */
  target: string;
  /** An element pulsed besides, without dimming. */
  secondHighlight?: string;
}

/** Steps 1 to 5; the welcome card (0) and the connect card (6) are drawn on their own. */
export const TOUR_STEPS: Partial<Record<number, TourStep>> = {
  1: {
    title: 'Welcome! This Is Your Editor',
    body:
      'This is your document editor. You can type, edit, and format right here — just like the word processors you know.',
    target: 'editor',
  },
  2: {
    title: 'And Claude Works Here Too',
    body: 'You edit your documents here. And Claude can suggest changes to the same documents, right alongside you.',
    subtext: "You're not just prompting AI for text — you're editing documents together, in the same workspace.",
    target: 'editor',
  },
  3: {
    title: 'Your Files',
    body: 'Your files live here. Everything in your project folder is visible — to you and to Claude.',
    subtext: "You'll find some starter files to help you get going.",
    target: 'files',
  },
  4: {
    title: 'Adding Files',
    body:
      'Drag existing files here to add them to your project or press the New File button at the top ' +
      'to create a new markdown file.',
    target: 'files',
    secondHighlight: 'new-file-button',
  },
  5: {
    title: 'The Proposals Panel',
    body: 'When Claude suggests changes, they appear here for your review. Nothing changes until you approve.',
    subtext: 'This is the key idea: you see exactly what will change before it happens.',
    target: 'proposals',
  },
};

export const CONNECT_STEP = 6;

/** The element whose movement re-places the connect card (it is not spotlighted). */
export const CONNECT_WATCH_TARGET = 'mcp-connect';

/** Steps shown with progress dots: 1 to 6. */
export const DOTTED_STEPS = [1, 2, 3, 4, 5, 6];

export const CONNECT_TEXTS: Record<ConnectState, { title: string; body: string; subtext?: string }> = {
  ready: {
    title: 'Connect Your Claude',
    body: "Let's connect your Claude Desktop so you can start collaborating.",
    subtext:
      "Click 'Connect Claude' below. Claude Desktop will ask you to confirm the extension install — just click Install.",
  },
  opening: {
    title: 'Opening Claude Desktop...',
    body: 'Claude Desktop should open momentarily. Look for an install prompt in the Claude window.',
  },
  waiting: {
    title: 'Waiting for Connection',
    body: "Click 'Install' in Claude Desktop when you see the prompt. We'll detect the connection automatically.",
  },
  'not-installed': {
    title: 'Claude Desktop Required',
    body: "Tuvek works alongside Claude Desktop, but it doesn't seem to be installed on this computer.",
    subtext: 'Download and install Claude Desktop, then come back and try again.',
  },
  failed: {
    title: "Couldn't Connect Claude",
    body: 'The extension could not be handed to Claude Desktop:',
    subtext: 'Try again, or continue the tour and connect later from Settings › Claude Integration.',
  },
};

export const TROUBLE_HINT = "Having trouble? Make sure Claude Desktop is open and you've accepted the extension install.";

export interface WalkthroughTooltipContent {
  /** The element lit up (the editor when it is missing). */
  spotlight: string;
  title: string;
  message: string;
  button?: string;
}

export const WALKTHROUGH_TOOLTIPS: Partial<Record<number, WalkthroughTooltipContent>> = {
  7: {
    spotlight: 'first-proposal',
    title: 'Proposal Arrived!',
    message: 'Claude just suggested a change! Click the proposal to see exactly what will be different.',
  },
  8: {
    spotlight: 'editor',
    title: 'Reviewing the Proposed Changes',
    message: 'Green = additions. Red = removals. This is exactly what will change in your file.',
    button: 'Got it',
  },
  9: {
    spotlight: 'proposals',
    title: 'Accept or Reject',
    message:
      'Ready? Accept to apply the changes, or Reject to keep your file as-is. You can always undo via version history.',
  },
};
