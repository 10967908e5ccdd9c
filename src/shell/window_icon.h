#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace shell {

//! The 32 × 32 application icon compiled into the program, or null if it
//! cannot be decoded. The caller owns the reference.
GdkPixbuf* load_window_icon();

}  // namespace shell
