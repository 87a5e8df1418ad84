#pragma once

#include <gtk/gtk.h>

namespace kiv::shell::gtk {

// The X server's time for a present request, so window managers that
// prevent focus stealing let it through; GDK_CURRENT_TIME elsewhere.
// (Kept apart: the X11 headers define macros such as Status.)
guint32 server_time(GtkWidget* window);

}  // namespace kiv::shell::gtk
