/** The line and word diff engine: pure functions over two texts. */
export type * from './types';
export { longestCommonSubsequence, DEFAULT_LINE_LIMITS, type LineDiffLimits } from './lcs';
export { splitDiffLines, computeLineDiff, toUnifiedDiffLines, rowsToUnifiedLines, countDiffLines } from './lineDiff';
export { pairChangedLines, lineSimilarity, computeInlineWordDiff } from './wordDiff';
