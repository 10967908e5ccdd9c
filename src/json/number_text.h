#pragma once

// The two ways a double becomes text. Both use the shortest digits that read
// back to the same double.

#include <string>

namespace json {

//! As JSON output: "1.7", "2.0", "1e16", "1e-7", "0.0001"; a whole number
//! always carries ".0"; very large and very small magnitudes use an exponent.
//! Not-a-number and infinities have no JSON form and are written as null.
std::string format_double(double d);

//! The same for a 32-bit float, with the shortest digits that read back to
//! the same float ("0.8765", not "0.8765000104904175").
std::string format_float(float f);

//! As error messages show a number: fixed notation with every digit
//! ("1000.0", "0.0000001", "18446744073709552000.0").
std::string display_double(double d);

}  // namespace json
