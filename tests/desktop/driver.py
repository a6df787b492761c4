#!/usr/bin/python3
# Drives the real desktop window as a user would: through the accessibility
# bus (controls by role and name), the mouse on what is only painted (the
# header's links), and the tray item's menu through its D-Bus interface.
# Every wait is for a name or a state, bounded.
#
#   driver.py SCENARIO KEY=VALUE...
# Scenarios: portal (sign-in, registration form, nodes, language, log,
# tray, sign-out, exit), connect (sign in, Connect through the service,
# traffic, Disconnect, exit), gallery (every page and window, both
# languages, screenshots). Keys: app (the program), shots (a folder),
# server, user, password, portal (its https origin, for the test hooks),
# ca (its CA), items (the tray watcher's file), iperf (a command run while
# the traffic window is open).
import os
import re
import subprocess
import sys
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Pango", "1.0")
gi.require_version("PangoCairo", "1.0")
from gi.repository import Gio, GLib, Pango, PangoCairo  # noqa: E402
import pyatspi  # noqa: E402

ARGS = dict(a.split("=", 1) for a in sys.argv[2:])
SCENARIO = sys.argv[1]
STEP_TIMEOUT = float(os.environ.get("STEP_TIMEOUT", "30"))


class Fail(Exception):
    pass


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')}] {msg}", flush=True)


def wait(pred, what, timeout=STEP_TIMEOUT):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            r = pred()
            if r:
                return r
        except Exception as e:  # objects come and go while the window changes
            last = e
        time.sleep(0.05)
    raise Fail(f"timed out waiting for {what}" + (f" ({last})" if last else ""))


# ---- the accessible tree ----------------------------------------------------
def app():
    for a in pyatspi.Registry.getDesktop(0):
        if a is not None and a.name == "marlo":
            return a
    return None


def showing(o):
    try:
        return o.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(o):
    yield o
    for c in o:
        if c is not None:
            yield from walk(c)


def frames():
    a = app()
    return [f for f in a if f is not None and showing(f)] if a else []


def frame(title=None, contains=None, role=None):
    for f in frames():
        if title is not None and f.name != title:
            continue
        if contains is not None and contains not in f.name:
            continue
        if role is not None and f.getRoleName() != role:
            continue
        return f
    return None


def find_all(root, role=None, name=None, contains=None):
    out = []
    for o in walk(root):
        if not showing(o):
            continue
        if role is not None and o.getRoleName() != role:
            continue
        if name is not None and o.name != name:
            continue
        if contains is not None and contains not in (o.name or ""):
            continue
        out.append(o)
    return out


def find(root, role=None, name=None, contains=None):
    r = find_all(root, role, name, contains)
    return r[0] if r else None


def wait_frame(title, timeout=STEP_TIMEOUT):
    return wait(lambda: frame(title), f'window "{title}"', timeout)


def wait_control(root_fn, role, name=None, contains=None, timeout=STEP_TIMEOUT):
    what = f'{role} "{name or contains}"'
    return wait(lambda: find(root_fn(), role, name, contains), what, timeout)


def names(root, role):
    return [o.name for o in find_all(root, role)]


def click(o):
    o.queryAction().doAction(0)


def type_into(o, text):
    o.queryEditableText().setTextContents(text)


def text_of(o):
    t = o.queryText()
    return t.getText(0, t.characterCount)


def enabled(o):
    return o.getState().contains(pyatspi.STATE_SENSITIVE)


def combo_items(combo):
    return [c.name for c in walk(combo) if c.getRoleName() == "menu item"]


def select(combo, index):
    combo.querySelection().selectChild(index)


# ---- the screen ---------------------------------------------------------------
def extents(o):
    e = o.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def click_at(x, y):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)


def text_width(text, px):
    ctx = PangoCairo.FontMap.get_default().create_context()
    layout = Pango.Layout.new(ctx)
    d = Pango.FontDescription.from_string("Segoe UI,sans-serif")
    d.set_absolute_size(px * Pango.SCALE)
    layout.set_font_description(d)
    layout.set_text(text, -1)
    return max(16, layout.get_pixel_size()[0])


def header_link(win, labels, which):
    """Clicks a link of the header band: labels are the links from the right
    edge upwards (as the band lays them out), which the one to click."""
    x0, y0, _, _ = extents(win)
    right = 548
    gaps = {"Logs": 14, "日志": 14, "EN": 16, "·": 6, "中文": 6}
    for label in labels:
        right -= gaps.get(label, 0) if label != labels[0] else 0
        w = text_width(label, 11)
        if label == which:
            click_at(x0 + right - w // 2, y0 + 26)
            return
        right -= w
    raise Fail(f"no header link {which}")


def shot(name):
    if "shots" not in ARGS:
        return
    path = os.path.join(ARGS["shots"], f"linux-{name}.png")
    subprocess.run(["import", "-window", "root", path], check=True)
    log(f"screenshot {path}")


def raise_window(win):
    # Without a window manager an owner activated later may cover its popup.
    title = "^" + re.escape(win.name) + "$"
    r = subprocess.run(["xdotool", "search", "--name", title], capture_output=True, text=True)
    for xid in r.stdout.split():
        subprocess.run(["xdotool", "windowraise", xid], capture_output=True)


def shot_window(win, name):
    if "shots" not in ARGS:
        return
    raise_window(win)
    x, y, w, h = extents(win)
    path = os.path.join(ARGS["shots"], f"linux-{name}.png")
    subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", path], check=True)
    log(f"screenshot {path}")
    return path


def clipboard():
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, timeout=10)
    return r.stdout.decode("utf-8", "replace")


def check_copy_all(logwin, button):
    """Copy all puts exactly the log's lines on the clipboard (the view's
    first line names the log file), and leaves it alone when there are none:
    a marker put there first shows which."""
    view = wait_control(lambda: logwin, "text")
    shown = text_of(view).split("\n")[1:]
    lines = "\n".join(l for l in shown if l)
    marker = f"marker {time.monotonic_ns()}"
    holder = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "clipboard"], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    holder.stdin.write(marker.encode())
    holder.stdin.close()
    try:
        wait(lambda: clipboard() == marker, "the marker on the clipboard")
        click(find(logwin, "push button", button))
        want = lines or marker
        wait(lambda: clipboard().replace("\r", "").strip("\n") == want,
             f"the log's {len(shown)} lines on the clipboard")
    finally:
        holder.kill()
        holder.wait()
    log(f"Copy all: {len(lines.splitlines())} lines on the clipboard")


# ---- the tray item through D-Bus ------------------------------------------------
def tray_item():
    path = ARGS["items"]
    lines = open(path).read().split("\n") if os.path.exists(path) else []
    lines = [l for l in lines if l.strip()]
    return lines[-1].split() if lines else None


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def tray_menu():
    """The tray item's menu as (id, label) pairs, read as a panel reads it."""
    name, path = wait(tray_item, "the tray item's registration")
    props = bus().call_sync(name, path, "org.freedesktop.DBus.Properties", "Get",
                            GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), None,
                            Gio.DBusCallFlags.NONE, 5000, None)
    menu_path = props.unpack()[0]
    layout = bus().call_sync(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                             GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
    _, (_, _, children) = layout.unpack()
    items = []
    for child_id, child_props, _ in children:
        if child_props.get("type") == "separator":
            items.append((child_id, ""))
        elif child_props.get("visible", True):
            items.append((child_id, child_props.get("label", "")))
    return name, menu_path, items


def tray_click(label):
    name, menu_path, items = tray_menu()
    ids = [i for i, l in items if l == label]
    if not ids:
        raise Fail(f"no tray menu item {label!r} in {items}")
    try:
        bus().call_sync(name, menu_path, "com.canonical.dbusmenu", "Event",
                        GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("s", ""), 0)), None,
                        Gio.DBusCallFlags.NONE, 5000, None)
    except GLib.Error as e:
        # Exit may end the program before its answer leaves; the exit code tells.
        if "NoReply" not in str(e):
            raise


# ---- the program ------------------------------------------------------------------
PROC = None


WATCHER = None


def start_app():
    global PROC, WATCHER
    if "items" in ARGS and WATCHER is None:
        here = os.path.dirname(os.path.abspath(__file__))
        WATCHER = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "sni_watcher.py"), ARGS["items"]])
        wait(lambda: os.path.exists(ARGS["items"] + ".ready"), "the tray watcher")
    PROC = subprocess.Popen([ARGS["app"]], stderr=subprocess.PIPE)
    # Seen under the test's namespaces only, now and then: the first start
    # finds no display although the display answers other clients. One more
    # start, said aloud, keeps the run going; a second failure fails it.
    for attempt in (1, 2):
        up = wait(lambda: PROC.poll() is not None or frame("NIMBAR - Sign in") or frame("NIMBAR - Connect"),
                  "the main window")
        if PROC.poll() is None or attempt == 2:
            break
        err = PROC.stderr.read().decode("utf-8", "replace").strip()
        log(f"the program ended at start ({PROC.returncode}): {err}; starting it once more")
        PROC = subprocess.Popen([ARGS["app"]], stderr=subprocess.PIPE)
    if PROC.poll() is not None:
        raise Fail(f"the program ended at start with {PROC.returncode}")
    # What it says later is passed on, so its pipe never fills.
    threading.Thread(target=lambda p=PROC: [print("  app: " + l.decode("utf-8", "replace").rstrip(), flush=True)
                                            for l in p.stderr], daemon=True).start()
    log(f"window up (pid {PROC.pid})")


def expect_exit():
    try:
        code = PROC.wait(timeout=STEP_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Fail("the program did not end after Exit")
    if code != 0:
        raise Fail(f"the program ended with {code}")
    log("the program ended with 0")


def main_window():
    return frame(contains="NIMBAR -") or frame(contains="澜桥速联 -")


def expect_names(root, role, wanted):
    have = names(root, role)
    missing = [w for w in wanted if w not in have]
    if missing:
        raise Fail(f"{role}s {missing} not shown; shown: {have}")


def sign_in(password):
    win = wait_frame("NIMBAR - Sign in")
    wait(lambda: enabled(find(win, "push button", "Sign in")), "Sign in enabled")
    type_into(find(win, "text", "Server URL"), ARGS["server"])
    type_into(find(win, "text", "Username"), ARGS["user"])
    type_into(find(win, "password text", "Password"), password)
    click(find(win, "push button", "Sign in"))
    return win


# ---- scenarios ---------------------------------------------------------------------
def scenario_portal():
    start_app()
    win = wait_frame("NIMBAR - Sign in")
    shot_window(win, "signin-en")

    # The registration form and back.
    click(find(win, "push button", "Register"))
    wait_control(lambda: win, "password text", "Confirm password")
    expect_names(win, "text", ["Username", "Email", "Email code"])
    expect_names(win, "push button", ["Get code", "Register", "Sign in"])
    shot_window(win, "register-en")
    click(find(win, "push button", "Sign in"))
    wait_control(lambda: win, "text", "Server URL")
    log("registration form shown and left")

    # A wrong password: the portal's own message on the status line.
    sign_in("wrong" + ARGS["password"])
    wait_control(lambda: win, "label", contains="用户名或密码错误")
    shot_window(win, "signin-error-en")
    log("wrong password reported")

    # Signed in: the control page with the profile host's nodes.
    sign_in(ARGS["password"])
    win = wait_frame("NIMBAR - Connect")
    combo = wait_control(lambda: win, "combo box")
    wait(lambda: len(combo_items(combo)) >= 2, "two nodes in the list")
    items = combo_items(combo)
    log(f"nodes: {items}")
    pick = [i for i, n in enumerate(items) if "Singapore" in n]
    if not pick:
        raise Fail(f"no Singapore node in {items}")
    select(combo, pick[0])
    wait(lambda: "Singapore" in (combo.name or ""), "Singapore selected")
    expect_names(win, "push button", ["Connect", "Traffic", "Refresh"])
    if find(win, "push button", contains="admin"):
        raise Fail("an administrator button on Linux")
    shot_window(win, "connect-en")

    # The tray's menu, read as the panel reads it.
    _, _, items = tray_menu()
    if [l for _, l in items] != ["Show window", "", "Exit"]:
        raise Fail(f"tray menu {items}")
    log(f"tray menu: {items}")

    # Chinese: everything re-worded, the node kept.
    header_link(win, ["Sign out", "Logs", "EN", "·", "中文"], "中文")
    win = wait_frame("澜桥速联 - 节点连接")
    wait_control(lambda: win, "push button", "连接")
    expect_names(win, "push button", ["查看流量", "刷新", "● 连接", "账户", "设置"])
    combo = find(win, "combo box")
    wait(lambda: "新加坡" in (combo.name or ""), "the node kept in Chinese")
    wait(lambda: [l for _, l in tray_menu()[2]] == ["显示主窗口", "", "退出"], "the tray menu in Chinese")
    shot_window(win, "connect-zh")
    log("language switch re-worded the window and the tray")

    # The log window and Copy all.
    header_link(win, ["返回登录", "日志"], "日志")
    logwin = wait(lambda: frame(contains="会话日志"), "the log window")
    check_copy_all(logwin, "复制全部")
    shot_window(logwin, "log-zh")

    # Back to English, then sign out.
    header_link(win, ["返回登录", "日志", "EN"], "EN")
    win = wait_frame("NIMBAR - Connect")
    header_link(win, ["Sign out"], "Sign out")
    win = wait_frame("NIMBAR - Sign in")
    log("signed out")

    tray_click("Exit")
    expect_exit()


def scenario_connect():
    start_app()
    sign_in(ARGS["password"])
    win = wait_frame("NIMBAR - Connect")
    combo = wait_control(lambda: win, "combo box")
    wait(lambda: "Lab node" in (combo.name or ""), "the lab's node")
    click(find(win, "push button", "Connect"))
    wait_control(lambda: win, "label", "Connected", timeout=90)
    wait_control(lambda: win, "push button", "Disconnect")
    shot_window(win, "connected-en")
    log("connected")

    # The traffic window while iperf3 runs through the tunnel.
    click(find(win, "push button", "Traffic"))
    traffic = wait(lambda: frame("Traffic"), "the traffic window")
    iperf = subprocess.Popen(ARGS["iperf"], shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def rates():
        for o in find_all(traffic, "label"):
            n = o.name or ""
            if ("bps" in n) and not n.startswith("0 ") and any(ch.isdigit() and ch != "0" for ch in n):
                return n
        return None
    r = wait(rates, "a rate above 0 in the traffic window", timeout=60)
    log(f"traffic window shows {r}")
    shot_window(traffic, "traffic-en")
    iperf.wait(timeout=60)

    click(find(win, "push button", "Disconnect"))
    wait_control(lambda: win, "push button", "Connect", timeout=60)
    log("disconnected")
    # The session's lines came from the service; Copy all has them.
    header_link(win, ["Sign out", "Logs"], "Logs")
    logwin = wait(lambda: frame(contains="Session log"), "the log window")
    wait(lambda: len(text_of(wait_control(lambda: logwin, "text")).split("\n")) > 3, "the session's lines")
    check_copy_all(logwin, "Copy all")
    tray_click("Exit")
    expect_exit()


def qr_text(path):
    r = subprocess.run(["zbarimg", "--raw", "-q", "-Sdisable", "-Sqrcode.enable", path], capture_output=True, text=True)
    return r.stdout.strip()


def both_languages(win_title_en, win_title_zh, en_links, zh_links, shoot):
    """shoot(lang) in English, then in Chinese after the header's switch."""
    win = wait_frame(win_title_en)
    shoot("en")
    header_link(win, en_links, "中文")
    wait_frame(win_title_zh)
    shoot("zh")
    header_link(wait_frame(win_title_zh), zh_links, "EN")
    return wait_frame(win_title_en)


def scenario_gallery():
    start_app()
    signin_links = ["EN", "·", "中文"]
    control_en = ["Sign out", "Logs", "EN", "·", "中文"]
    control_zh = ["返回登录", "日志", "EN", "·", "中文"]

    def signin_pages(lang):
        win = main_window()
        shot_window(win, f"signin-{lang}")
        reg = "Register" if lang == "en" else "注册"
        click(find(win, "push button", reg))
        wait_control(lambda: win, "password text", "Confirm password" if lang == "en" else "重复密码")
        shot_window(win, f"register-{lang}")
        click(find(win, "push button", "Sign in" if lang == "en" else "返回登录"))
        wait_control(lambda: win, "text", "Server URL" if lang == "en" else "服务器地址")
    both_languages("NIMBAR - Sign in", "澜桥速联 - 登录", signin_links, signin_links, signin_pages)

    sign_in(ARGS["password"])
    win = wait_frame("NIMBAR - Connect")
    combo = wait_control(lambda: win, "combo box")
    wait(lambda: len(combo_items(combo)) >= 2, "the nodes")

    def tabs(lang):
        w = main_window()
        zh = lang == "zh"
        # On the Connect tab (its tab button is "● Connect" while it shows).
        wait_control(lambda: w, "push button", "Traffic" if not zh else "查看流量")
        shot_window(w, f"connect-{lang}")
        click(find(w, "push button", "Settings" if not zh else "设置"))
        wait_control(lambda: w, "push button", "Check for updates" if not zh else "检查更新")
        click(find(w, "push button", "Check for updates" if not zh else "检查更新"))
        wait_control(lambda: w, "label", contains="package manager" if not zh else "软件包管理器")
        shot_window(w, f"settings-{lang}")
        click(find(w, "push button", "Account" if not zh else "账户"))
        wait_control(lambda: w, "label", "Active" if not zh else "有效")
        shot_window(w, f"account-{lang}")
        click(find(w, "push button", "All plans" if not zh else "全部产品"))
        plans = wait(lambda: frame("All plans" if not zh else "全部产品"), "the plans window")
        shot_window(plans, f"plans-{lang}")
        click(find(w, "push button", "Connect" if not zh else "连接"))  # the tab (no Connect button meanwhile)
        click(wait_control(lambda: w, "push button", "Traffic" if not zh else "查看流量"))
        traffic = wait(lambda: frame("Traffic" if not zh else "流量"), "the traffic window")
        shot_window(traffic, f"traffic-{lang}")
        header_link(w, control_en if not zh else control_zh, "Logs" if not zh else "日志")
        logwin = wait(lambda: frame(contains="Session log" if not zh else "会话日志"), "the log window")
        shot_window(logwin, f"log-{lang}")
    both_languages("NIMBAR - Connect", "澜桥速联 - 节点连接", control_en, control_zh, tabs)

    # An Alipay order from the Account tab: its QR window carries the pay text.
    w = main_window()
    click(find(w, "push button", "Account"))
    wait_control(lambda: w, "label", "Active")
    pay = wait_control(lambda: w, "push button", "Pay")
    wait(lambda: enabled(pay) and (find_all(w, "combo box") and all(c.name for c in find_all(w, "combo box"))),
         "the renewal cycles")
    click(pay)
    qr = wait(lambda: frame("Pay with Alipay"), "the Alipay QR window")
    hint = wait_control(lambda: w, "label", contains="NB")
    order = re.search(r"NB[0-9]+", hint.name).group(0)
    for lang in ("en", "zh"):
        if lang == "zh":
            header_link(w, control_en, "中文")
            qr = wait(lambda: frame("支付宝扫码付款"), "the QR window retitled")
        path = shot_window(qr, f"alipay-qr-{lang}")
        got = qr_text(path)
        if got != f"https://qr.alipay.example/{order}":
            raise Fail(f"zbarimg read {got!r} off the QR window ({lang}), expected the pay text of {order}")
        log(f"QR ({lang}) reads {got}")
    header_link(main_window(), control_zh, "EN")
    wait_frame("NIMBAR - Connect")
    tray_click("Exit")
    expect_exit()


SCENARIOS = {"portal": scenario_portal, "connect": scenario_connect, "gallery": scenario_gallery}

if __name__ == "__main__":
    try:
        SCENARIOS[SCENARIO]()
        print("PASS")
    except Fail as e:
        print(f"FAIL {e}")
        if main_window() is not None:
            for o in walk(main_window()):
                if showing(o) and o.getRoleName() in ("label", "push button", "text", "combo box"):
                    print(f"  {o.getRoleName()}: {o.name!r}")
        shot("failure")
        sys.exit(1)
    finally:
        if WATCHER is not None:
            WATCHER.terminate()
        if PROC is not None and PROC.poll() is None:
            PROC.terminate()
            try:
                PROC.wait(timeout=10)
            except subprocess.TimeoutExpired:
                PROC.kill()
