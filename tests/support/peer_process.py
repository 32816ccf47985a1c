"""What every test peer here does towards the test that starts it (tests/support/PythonPeerProcess): announce its
port on stdout, and end when its stdin closes, that is when the test process is gone."""

import sys
import threading


def announce_port(port):
    """Prints the one line "PORT <n>" the launcher waits for."""
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()


def watch_stdin(on_close):
    """Calls on_close (on a thread of its own) once stdin reaches its end or fails."""

    def watch():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except OSError:
            pass
        on_close()

    threading.Thread(target=watch, daemon=True).start()
