#pragma once

// The version content store. Texts are stored and compared by their content
// hash, which ignores the difference between CR LF and LF line ends.

#include <string>
#include <string_view>

namespace versions::storage {

//! SHA-256 of `text` after every CR LF pair became LF, as 64 lower-case
//! hexadecimal digits. Used by versions, the link graph and the semantic
//! index.
std::string compute_content_hash(std::string_view text);

}  // namespace versions::storage
