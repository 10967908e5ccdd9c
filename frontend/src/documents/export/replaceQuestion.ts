/**
 * The question the DOCX export asks before it replaces an existing document;
 * the editor area shows it and answers. Kept apart from the export itself,
 * whose DOCX writer is loaded only when a document is exported.
 */
import { writable } from 'svelte/store';

export const replaceQuestion = writable<{ name: string; answer: (replace: boolean) => void } | null>(null);
