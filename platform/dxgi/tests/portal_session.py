"""One screen-cast session through the portal on the session bus, as a test's
probe of the desktop it runs on: CreateSession, SelectSources (a monitor,
kept choice), Start. Prints one JSON line: each step's response code, and
after Start its streams and restore token; or the D-Bus error's name.
Usage: portal_session.py [RESTORE_TOKEN]"""
import json
import sys

from gi.repository import Gio, GLib

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SCREEN_CAST = "org.freedesktop.portal.ScreenCast"


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    sender = bus.get_unique_name()[1:].replace(".", "_")
    counter = [0]
    report = {}

    def request(method, types, args, options):
        counter[0] += 1
        token = "probe%d" % counter[0]
        handle = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender, token)
        loop = GLib.MainLoop()
        answer = {}

        def on_response(_bus, _sender, _path, _interface, _signal, params):
            answer["code"], answer["results"] = params.unpack()
            loop.quit()

        sub = bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", handle, None,
                                   Gio.DBusSignalFlags.NONE, on_response)
        options["handle_token"] = GLib.Variant("s", token)
        signature = "(" + types + "a{sv})"
        bus.call_sync(PORTAL, PATH, SCREEN_CAST, method, GLib.Variant(signature, tuple(args) + (options,)),
                      None, Gio.DBusCallFlags.NONE, -1, None)
        GLib.timeout_add_seconds(60, loop.quit)
        loop.run()
        bus.signal_unsubscribe(sub)
        report[method] = answer.get("code", "no answer")
        return answer.get("code"), answer.get("results", {})

    try:
        code, results = request("CreateSession", "", [], {
            "session_handle_token": GLib.Variant("s", "probe")})
        if code != 0:
            return report
        session = results["session_handle"]
        options = {"types": GLib.Variant("u", 1), "multiple": GLib.Variant("b", False),
                   "cursor_mode": GLib.Variant("u", 1), "persist_mode": GLib.Variant("u", 2)}
        if len(sys.argv) > 1:
            options["restore_token"] = GLib.Variant("s", sys.argv[1])
        code, _ = request("SelectSources", "o", [session], options)
        if code != 0:
            return report
        code, results = request("Start", "os", [session, ""], {})
        if code == 0:
            report["streams"] = [[node, dict(props)] for node, props in results.get("streams", [])]
            report["restore_token"] = results.get("restore_token", "")
        bus.call_sync(PORTAL, session, "org.freedesktop.portal.Session",
                      "Close", None, None, Gio.DBusCallFlags.NONE, -1, None)
    except GLib.Error as error:
        report["error"] = Gio.DBusError.get_remote_error(error) or error.message
    return report


print(json.dumps(main()), flush=True)
