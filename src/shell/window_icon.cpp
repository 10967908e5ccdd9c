#include "shell/window_icon.h"

// The icon file is pulled into the program at build time, so the window has
// its icon without any file beside the program.
__asm__(
    ".pushsection .rodata.tuvek_window_icon, \"a\", @progbits\n"
    ".globl tuvek_window_icon_png\n"
    "tuvek_window_icon_png:\n"
    ".incbin \"" TUVEK_WINDOW_ICON_PNG "\"\n"
    ".globl tuvek_window_icon_png_end\n"
    "tuvek_window_icon_png_end:\n"
    ".popsection\n");

extern "C" const unsigned char tuvek_window_icon_png[];
extern "C" const unsigned char tuvek_window_icon_png_end[];

namespace shell {

GdkPixbuf* load_window_icon() {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  const auto size = static_cast<gsize>(tuvek_window_icon_png_end - tuvek_window_icon_png);
  GdkPixbuf* icon = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, tuvek_window_icon_png, size, nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  if (written && closed) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    if (icon) g_object_ref(icon);
  }
  g_object_unref(loader);
  return icon;
}

}  // namespace shell
