#!/usr/bin/python3
"""Adds to the desktop's calendar store (Evolution Data Server on the scenario's private bus) a
CalDAV calendar as a calendar program adds one, pointing at a closed loopback port: nothing ever
connects to it."""
import gi

gi.require_version("EDataServer", "1.2")
from gi.repository import EDataServer  # noqa: E402

registry = EDataServer.SourceRegistry.new_sync(None)
source = EDataServer.Source.new(None, None)
source.set_display_name("Team")
source.set_parent(None)
source.get_extension(EDataServer.SOURCE_EXTENSION_CALENDAR).set_backend_name("caldav")
auth = source.get_extension(EDataServer.SOURCE_EXTENSION_AUTHENTICATION)
auth.set_host("127.0.0.1")
auth.set_port(9)
registry.commit_source_sync(source, None)
