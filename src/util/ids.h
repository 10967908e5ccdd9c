#pragma once

// Random identifiers: the one source of random UUIDs (version 4) in the core
// and the short forms records use.

#include <cstddef>
#include <string>

namespace util {

//! A random UUID (version 4) in its usual lower-case text form,
//! "3f2b…-…", 36 characters.
std::string uuid_v4();

//! The first `length` hexadecimal digits of a random UUID written without
//! hyphens (7 for version and event ids, 8 for chunk ids). `length` ≤ 32.
std::string short_uuid(std::size_t length);

//! `length` characters drawn uniformly from 0-9a-z with a cryptographic
//! random source.
std::string random_base36(std::size_t length);

}  // namespace util
