"""Long calls leave Python running: another Python thread makes progress while the engine works (the
GIL is released), an exception raised by `progress` cancels the call at once, and Ctrl-C (a real
SIGINT to a Python process) ends a long call with KeyboardInterrupt within about a second.

The long calls use an inverse-power kernel, whose fits sum every point: their cost grows as N^2."""
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

from conftest import noisy_curves


class Counter(threading.Thread):
    """Counts loop turns of pure Python code until stopped."""

    def __init__(self):
        super().__init__(daemon=True)
        self.count = 0
        self.running = True

    def run(self):
        while self.running:
            self.count += 1


def turns_during(call):
    """Loop turns of a counting thread during call(), per second, and the call's duration."""
    counter = Counter()
    counter.start()
    time.sleep(0.05)
    before, start = counter.count, time.perf_counter()
    call()
    after, seconds = counter.count, time.perf_counter() - start
    counter.running = False
    counter.join()
    return (after - before) / seconds, seconds


@pytest.mark.parametrize("which", ["project", "engine.project"])
def test_a_second_thread_runs_during_a_long_call(orrelin, which):
    points = noisy_curves(16000, seed=3)
    if which == "project":
        call = lambda: orrelin.project(points, width=0.02, kernel="inverse2", threads=1)
    else:
        engine = orrelin.Engine(points, width=0.02, kernel="inverse2")
        call = lambda: engine.project(points)
    idle_rate, _ = turns_during(lambda: time.sleep(0.5))
    busy_rate, seconds = turns_during(call)
    assert seconds > 0.3, f"the call took only {seconds:.2f} s: too short to tell"
    # Holding the GIL would leave the counter a few switch intervals at most; released, it runs at a
    # good share of its idle rate (the machine's other core may be busy with the engine's threads).
    assert busy_rate > 0.2 * idle_rate, f"counter ran at {busy_rate:.0f}/s during the call, {idle_rate:.0f}/s idle"


class Stop(Exception):
    pass


def test_an_exception_from_progress_cancels(orrelin):
    points = noisy_curves(60000, seed=6)  # about 10^10 weights: many seconds in full
    calls = []

    def progress(step):
        calls.append(step)
        raise Stop("enough")

    start = time.perf_counter()
    with pytest.raises(Stop, match="enough"):
        orrelin.project(points, width=0.02, kernel="inverse2", progress=progress)
    assert time.perf_counter() - start < 1.5
    assert len(calls) == 1
    # The module stays usable afterwards.
    assert orrelin.project(points[:100], width=0.5).points.shape == (100, 2)


CALLS = {
    "project": "orrelin.project(points, width=0.02, kernel='inverse2')",
    "engine.project": "orrelin.Engine(points, width=0.02, kernel='inverse2').project(points)",
    "engine.field": "orrelin.Engine(points, width=0.02, kernel='inverse2').field(np.linspace(-2, 4, 600), np.linspace(-2, 2, 400))",
}


@pytest.mark.parametrize("call", CALLS.keys())
def test_ctrl_c_interrupts_a_long_call(call):
    script = textwrap.dedent(f"""
        import sys, numpy as np, orrelin
        sys.path.insert(0, {os.path.dirname(__file__)!r})
        from conftest import noisy_curves
        points = noisy_curves(60000, seed=6)
        print("started", flush=True)
        {CALLS[call]}
        print("finished", flush=True)
    """)
    process = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline().strip() == "started"
        time.sleep(0.5)
        sent = time.perf_counter()
        process.send_signal(signal.SIGINT)
        process.wait(timeout=10)
        latency = time.perf_counter() - sent
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    out, err = process.stdout.read(), process.stderr.read()
    assert "finished" not in out, "the call ended before the interrupt: too short to tell"
    assert "KeyboardInterrupt" in err
    assert process.returncode != 0
    assert latency < 1.2, f"Ctrl-C took {latency:.2f} s to end the call"
