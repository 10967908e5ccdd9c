/** "s" unless the count is 1. */
export const plural = (count: number) => (count === 1 ? '' : 's');
