// Message boxes, the tray (a StatusNotifier item through Ayatana
// AppIndicator, which the major desktops show), notifications, the
// clipboard, the program's icon and opening links.
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <filesystem>

#include "applog/applog.h"
#include "ui/layer/fields.h"
#include "ui/layer/gtk/internal_gtk.h"

namespace ui::layer::gtk {

namespace {

// Theme name that iconPixbuf tries before falling back to the file from iconFile.
constexpr char kIconName[] = "marlo";

// The icon's file: beside the program (a build or the package's library
// folder), else in the icon theme's folder.
std::string iconFile() {
  // The executable's path is read from the /proc/self/exe link. If that fails, or no icon file
  // sits in its data folder, the fixed theme path is returned without checking that it exists.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = exe.parent_path() / "data" / "app-icon.svg";
    if (std::filesystem::exists(beside, ec)) return beside.string();
  }
  return "/usr/share/icons/hicolor/scalable/apps/marlo.svg";
}

// Blocks in gtk_dialog_run until the modal dialog is answered or closed, then destroys it and
// returns the GTK response id. The text goes in as a "%s" argument, so a '%' in it is shown as is.
// The title also becomes the accessible name.
int runDialog(GtkWindow* owner, GtkMessageType type, GtkButtonsType buttons, std::string_view text,
              std::string_view title) {
  std::string t = Unwindows(text);
  GtkWidget* d = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, type, buttons, "%s", t.c_str());
  std::string caption(title);
  gtk_window_set_title(GTK_WINDOW(d), caption.c_str());
  if (AtkObject* a = gtk_widget_get_accessible(d)) atk_object_set_name(a, caption.c_str());
  int r = gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  return r;
}

// Heap record tied to one menu item's "activate" handler. It lets the callback look the owner up
// again when clicked instead of holding a Node pointer.
struct MenuRef {
  GtkLayer* layer;
  Handle owner;
  int id;
};

// The owner may have been destroyed since the menu was built. In that case node() finds nothing
// and the click is ignored.
void onMenuItem(GtkMenuItem*, gpointer p) {
  auto* m = static_cast<MenuRef*>(p);
  Node* n = m->layer->node(m->owner);
  if (n && n->events) CallGuarded("tray menu", [&] { n->events->onCommand(m->owner, m->id, 0); });
}

}  // namespace

// Returns a new pixbuf reference, or null when both the theme lookup and the file load fail. Theme
// errors are not collected; the file's error is freed and dropped.
GdkPixbuf* GtkLayer::iconPixbuf(int size) {
  GError* err = nullptr;
  GdkPixbuf* pb = gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), kIconName, size, GTK_ICON_LOOKUP_FORCE_SIZE,
                                           nullptr);
  if (pb) return pb;
  pb = gdk_pixbuf_new_from_file_at_size(iconFile().c_str(), size, size, &err);
  if (err) g_error_free(err);
  return pb;
}

Icon GtkLayer::appIcon() { return 1; }

void GtkLayer::messageBox(Handle owner, std::string_view text, std::string_view title, BoxKind kind) {
  // Any kind other than Error or Warning is shown as information.
  GtkMessageType type = kind == BoxKind::Error     ? GTK_MESSAGE_ERROR
                        : kind == BoxKind::Warning ? GTK_MESSAGE_WARNING
                                                   : GTK_MESSAGE_INFO;
  runDialog(toplevelOf(owner), type, GTK_BUTTONS_OK, text, title);
}

bool GtkLayer::askYesNo(Handle owner, std::string_view text, std::string_view title) {
  // Only an explicit Yes counts. Closing the dialog gives another response and so false.
  return runDialog(toplevelOf(owner), GTK_MESSAGE_WARNING, GTK_BUTTONS_YES_NO, text, title) == GTK_RESPONSE_YES;
}

// The indicator has no click of its own to answer with a menu: its menu
// is the one the shell shows on a right click, asked for again whenever
// the icon changes (a language switch re-words it).
void GtkLayer::fillTrayMenu(Handle owner) {
  // The flag is set only while onTray runs. The trayMenu call it triggers is then treated as a
  // refill and not logged.
  Node* n = node(owner);
  if (!n || !n->events) return;
  fillingTray_ = true;
  CallGuarded("tray", [&] { n->events->onTray(owner, TrayEvent::RightUp); });
  fillingTray_ = false;
}

void GtkLayer::trayMenu(Handle owner, const std::vector<MenuItem>& items) {
  // Menus for any window other than the current tray owner are ignored.
  if (!indicator_ || owner != trayOwner_) return;
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* first = nullptr;
  for (const auto& item : items) {
    // Id 0 means a separator. It gets no handler and cannot become the middle-click target.
    GtkWidget* mi = item.id == 0 ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
    if (item.id != 0) {
      // The destroy-notify passed with the connection deletes this record when the connection goes
      // away, along with the item.
      auto* ref = new MenuRef{this, owner, item.id};
      g_signal_connect_data(mi, "activate", G_CALLBACK(onMenuItem), ref,
                            [](gpointer p, GClosure*) { delete static_cast<MenuRef*>(p); }, GConnectFlags(0));
      if (!first) first = mi;
    }
    gtk_widget_show(mi);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  // A middle click on the icon does what a left click does on Windows.
  if (first) app_indicator_set_secondary_activate_target(indicator_, first);
  // A non-null trayMenu_ tells trayModify that a menu has been built.
  trayMenu_ = menu;
  if (!fillingTray_) applog::Info("tray: menu shown through the indicator");
}

bool GtkLayer::trayAdd(const TrayIcon& icon) {
  // The owner must be a live window. An existing indicator is reused, and its owner is switched to
  // this window.
  if (!node(icon.window)) return false;
  if (!indicator_) {
    indicator_ = app_indicator_new("marlo", iconFile().c_str(), APP_INDICATOR_CATEGORY_COMMUNICATIONS);
    if (!indicator_) return false;
  }
  trayOwner_ = icon.window;
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return trayModify(icon);
}

bool GtkLayer::trayModify(const TrayIcon& icon) {
  if (!indicator_ || icon.window != trayOwner_) return false;
  if (icon.tip != trayTip_) {
    trayTip_ = icon.tip;
    app_indicator_set_title(indicator_, icon.tip.c_str());
    fillTrayMenu(icon.window);
  }
  if (!trayMenu_) fillTrayMenu(icon.window);
  if (icon.balloon) {
    // libnotify is initialised lazily, on the first balloon.
    if (!notify_is_initted()) notify_init("marlo");
    NotifyNotification* n =
        notify_notification_new(icon.balloon->title.c_str(), icon.balloon->text.c_str(), iconFile().c_str());
    notify_notification_set_timeout(n, icon.balloon->timeoutMs);
    GError* err = nullptr;
    // A failed notification is only logged; trayModify still returns true.
    if (!notify_notification_show(n, &err)) {
      applog::Warn(std::string("notification: ") + (err ? err->message : "not shown"));
      if (err) g_error_free(err);
    }
    g_object_unref(n);
  }
  return true;
}

bool GtkLayer::trayDelete(Handle window) {
  if (!indicator_ || window != trayOwner_) return false;
  // Resetting every field means the next trayAdd creates a fresh indicator. The emptied tip then
  // differs from any non-empty one, so the menu is rebuilt.
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  // Gone from the bus too, so a panel shows no stale item after exit.
  g_object_unref(indicator_);
  indicator_ = nullptr;
  trayMenu_ = nullptr;
  trayOwner_ = 0;
  trayTip_.clear();
  return true;
}

// Both succeed without doing anything, because setClipboardText replaces the contents by itself.
bool GtkLayer::openClipboard(Handle) { return true; }
bool GtkLayer::emptyClipboard() { return true; }

bool GtkLayer::setClipboardText(std::string_view s) {
  GtkClipboard* c = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!c) return false;
  // The string_view is copied to get a NUL-terminated buffer. The byte length is passed
  // explicitly.
  std::string t(s);
  gtk_clipboard_set_text(c, t.c_str(), static_cast<gint>(t.size()));
  // Kept by the desktop's clipboard manager after the program ends.
  gtk_clipboard_store(c);
  return true;
}

std::optional<std::string> GtkLayer::clipboardText(Handle) {
  GtkClipboard* c = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // gtk_clipboard_wait_for_text runs a nested main loop until the clipboard's owner answers. It
  // yields null when there is no text.
  gchar* t = c ? gtk_clipboard_wait_for_text(c) : nullptr;
  if (!t) return std::nullopt;
  std::string s = t;
  g_free(t);
  return s;
}

bool GtkLayer::openURL(std::string_view url) {
  // URLs that AllowOpenURL rejects are refused before any launch. A launch failure is logged and
  // returns false.
  if (!AllowOpenURL(url)) return false;
  GError* err = nullptr;
  std::string u(url);
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &err)) {
    applog::Warnf("openURL %q failed: %s", url, err ? err->message : "no handler");
    if (err) g_error_free(err);
    return false;
  }
  return true;
}

}  // namespace ui::layer::gtk
