/*
 * Reads the time through the widget's GdkWindow, which is null until the widget is realized; that
 * case yields GDK_CURRENT_TIME too.
 */
#include "shell/gtk/x11_time.h"

#include <gdk/gdkx.h>

namespace kiv::shell::gtk {

guint32 server_time(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
    return gdk_x11_get_server_time(gdk_window);
  return GDK_CURRENT_TIME;
}

}  // namespace kiv::shell::gtk
