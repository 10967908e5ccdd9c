#pragma once

// Which characters case-map onto which, as the project search compares
// text without regard to case: a text matches through the full lower-case
// form (root locale; a capital sigma at a word's end lowers to a final
// sigma) or through case folding (full folding for a query of more than
// one character, simple folding for one). The relations are gathered from
// ICU's own data once, on first use, from the characters that some case
// mapping changes.

#include <vector>

namespace commands::case_forms {

//! `c` and every character whose lower-case form or case folding contains
//! it, in code point order: the characters of a text that can stand for
//! `c`, or for part of it, in a comparison without regard to case.
std::vector<char32_t> forms_of(char32_t c);

//! Whether every character that stands for `c` stands for `c` alone: no
//! lower-case form or case folding longer than one character contains it
//! ("ι" is part of the folding of "ᾳ", "s" of that of "ß"; "ж" is part of
//! none).
bool always_alone(char32_t c);

//! Whether `c` has no case: its lower-case form and case foldings are `c`
//! itself, and no other character's contain it. Arabic, Thai, Hindi and
//! Chinese letters are caseless; "k" is not (KELVIN SIGN folds to it), nor
//! is U+0307 COMBINING DOT ABOVE (part of the lower-case form of "İ").
bool is_caseless(char32_t c);

}  // namespace commands::case_forms
