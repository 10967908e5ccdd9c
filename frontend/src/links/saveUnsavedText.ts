// Saves a tab's unsaved text, if it has any, before a file is made for one of
// its broken links; the documents, which lie above, answer it.
import { handOff } from '../app/handOff';

export const saveUnsavedText = handOff<[tabId: string], Promise<void>>();
