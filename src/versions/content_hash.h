#pragma once

// The content hash of the version store, apart from the store itself: the
// link graph and the semantic index use it as their change detector, so it
// sits on a floor below the state and the subsystems (versions/storage.h
// declares the store around it).

#include <string>
#include <string_view>

namespace versions::storage {

//! SHA-256 of `text` after every CR LF pair became LF, as 64 lower-case
//! hexadecimal digits: texts that differ only in their line ends share it.
std::string compute_content_hash(std::string_view text);

//! `text` with every CR LF pair replaced by LF; a lone CR stays.
std::string normalize_line_endings(std::string_view text);

}  // namespace versions::storage
