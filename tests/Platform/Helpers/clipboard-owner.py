#!/usr/bin/python3
# Owns the clipboard with several formats, one of them binary, the way a GTK4 application does,
# and prints "ready" once it does. Used as the user's clipboard in desktop tests. With --image it
# also holds a PNG of noise, larger than one transfer chunk (so it goes through INCR).
import os
import sys

import gi

gi.require_version("Gdk", "4.0")
gi.require_version("Gtk", "4.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

Gtk.init()
formats = {
    "text/plain;charset=utf-8": "the user's clipboard \U0001F4CB".encode(),
    "text/html": b"<b>the user's</b> clipboard",
    "application/x-vellicor-test": bytes(range(256)),
}
if "--image" in sys.argv[1:]:
    side = 320
    pixels = GLib.Bytes.new(os.urandom(side * side * 4))
    texture = Gdk.MemoryTexture.new(side, side, Gdk.MemoryFormat.R8G8B8A8, pixels, side * 4)
    formats["image/png"] = texture.save_to_png_bytes().get_data()
provider = Gdk.ContentProvider.new_union(
    [Gdk.ContentProvider.new_for_bytes(mime, GLib.Bytes.new(data)) for mime, data in formats.items()]
)
Gdk.Display.get_default().get_clipboard().set_content(provider)
print("ready", flush=True)
GLib.MainLoop().run()
