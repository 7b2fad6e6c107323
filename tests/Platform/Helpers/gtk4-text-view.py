#!/usr/bin/python3
# A GTK4 window used as the other side in desktop tests: an editable text view holding the text
# given as the first argument, an empty entry below it and a read-only text view at the bottom.
# The text view has the keyboard focus when the window appears. A third argument, in
# milliseconds, keeps the window busy that long the first time it loses the focus, as an
# application still working on a long document answers the accessibility bus late. A first
# argument "@PATH" stands for the text of that file (one argument holds at most 128 kB). A fourth
# argument "entry" puts the text in the entry instead, which then has the keyboard focus, and
# prints "text:" and the entry's text after each change (GTK 4.8's entry answers an accessibility
# read of its whole text with nothing).
import sys
import time

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

text = sys.argv[1] if len(sys.argv) > 1 else ""
if text.startswith("@"):
    with open(text[1:], encoding="utf-8") as source:
        text = source.read()
read_only_text = sys.argv[2] if len(sys.argv) > 2 else "read only text"
busy_on_focus_loss = int(sys.argv[3]) / 1000 if len(sys.argv) > 3 else 0
in_entry = len(sys.argv) > 4 and sys.argv[4] == "entry"


def activate(app):
    window = Gtk.ApplicationWindow(application=app, title="gtk4-text-view")
    window.set_default_size(500, 300)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
    view = Gtk.TextView()
    view.get_buffer().set_text("" if in_entry else text)
    view.set_vexpand(True)
    entry = Gtk.Entry(text=text if in_entry else "")
    read_only = Gtk.TextView(editable=False)
    read_only.get_buffer().set_text(read_only_text)
    box.append(view)
    box.append(entry)
    box.append(read_only)
    window.set_child(box)
    window.present()
    (entry if in_entry else view).grab_focus()
    if in_entry:
        def on_changed(editable):
            print("text:" + editable.get_text(), flush=True)

        entry.connect("changed", on_changed)
    if busy_on_focus_loss:
        def on_active(window, _):
            if not window.is_active() and not getattr(window, "was_busy", False):
                window.was_busy = True
                time.sleep(busy_on_focus_loss)

        window.connect("notify::is-active", on_active)


app = Gtk.Application(application_id="com.vellicor.test.Gtk4TextView")
app.connect("activate", activate)
sys.exit(app.run([sys.argv[0]]))
