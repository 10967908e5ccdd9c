// Lets the file tree, which lies above, see the documents the tour restored.
import { handOff } from '../app/handOff';

export const refreshFileTree = handOff<[], Promise<void>>();
