"""Ctrl+C on a headless demo run (test tst_demo_headless_stop).

Starts MOLVAR_HEADLESS=1 scripts/run.sh in a fresh demo folder, as a terminal starts a foreground command (a process
group of its own, SIGINT not ignored), waits for the first picture of the tool, then sends SIGINT to the whole
group, as Ctrl+C in the terminal does. The run must end with status 130, take one more picture while the tool and
the X server still run, leave neither of them running, and the tool must not report a broken X connection.

    demo_headless_stop.py SOURCE-DIR BUILD-DIR DEMO-DIR
"""

import os
import signal
import subprocess
import sys
import time


def fail(message, log=""):
    sys.stderr.write("FAILED: %s\n%s" % (message, log))
    sys.exit(1)


def running_from(folder):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % entry)
        except OSError:
            # A process that keeps its memory private shows only the path it was started by.
            try:
                exe = open("/proc/%s/cmdline" % entry, "rb").read().split(b"\0")[0].decode(errors="replace")
            except OSError:
                continue
        if exe.startswith(folder + "/"):
            found.append(entry)
    return found


def main():
    root, build, demo = sys.argv[1:4]
    shot = os.path.join(demo, "screen.png")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env.update(MOLVAR_HEADLESS="1", MOLVAR_SKIP_BUILD="1", MOLVAR_BUILD_DIR=build, MOLVAR_DEMO_DIR=demo,
               MOLVAR_PROTECTION_KEY=demo + "-protection.key")
    # A picture or display left by an earlier run of this test must not pass for this run's (run.sh --reset clears
    # the folder only once it has started).
    for stale in (shot, os.path.join(demo, "xvfb-display")):
        if os.path.exists(stale):
            os.remove(stale)
    log_path = demo + ".log"
    with open(log_path, "w") as log:
        run = subprocess.Popen([os.path.join(root, "scripts", "run.sh"), "--reset"], env=env, stdin=subprocess.DEVNULL,
                               stdout=log, stderr=log, start_new_session=True,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    read_log = lambda: open(log_path, errors="replace").read()

    # The first picture that shows more than an empty screen: the tool's window is up.
    deadline = time.monotonic() + 120
    while not (os.path.exists(shot) and os.path.getsize(shot) > 10000):
        if run.poll() is not None:
            fail("scripts/run.sh ended before the tool was shown (status %d)" % run.returncode, read_log())
        if time.monotonic() > deadline:
            os.killpg(run.pid, signal.SIGTERM)
            fail("no picture of the tool in %s" % shot, read_log())
        time.sleep(0.5)
    display = open(os.path.join(demo, "xvfb-display")).read().split()[0]
    socket = "/tmp/.X11-unix/X" + display
    time.sleep(1)
    before = os.stat(shot).st_mtime_ns

    os.killpg(run.pid, signal.SIGINT)
    try:
        status = run.wait(timeout=60)
    except subprocess.TimeoutExpired:
        os.killpg(run.pid, signal.SIGKILL)
        fail("scripts/run.sh did not end after Ctrl+C", read_log())

    log = read_log()
    if status != 130:
        fail("scripts/run.sh ended with status %d, not 130" % status, log)
    if "X11 connection broke" in log:
        fail("the X server stopped before the tool", log)
    if os.stat(shot).st_mtime_ns <= before:
        fail("no last picture was taken", log)
    if "Stopped; the last picture of the screen is " + shot not in log:
        fail("the run did not say where the last picture is", log)
    deadline = time.monotonic() + 10
    while running_from(os.path.join(demo, "program")) or os.path.exists(socket):
        if time.monotonic() > deadline:
            fail("the tool or the X server still runs after Ctrl+C", log)
        time.sleep(0.2)
    print("Ctrl+C: last picture taken, tool and X server stopped")


if __name__ == "__main__":
    main()
