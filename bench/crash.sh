#!/usr/bin/env bash
# Crash safety of the files the program keeps: kills the real program with SIGKILL at random
# moments of its start-up and its shut-down, again and again, with a large log and a large
# settings file present, and checks after every kill that both files are whole: the old file
# as it was, or a complete new one; the log may also hold its old lines whole and the first of
# the new ones, the last of them cut short.
#   bench/crash.sh BUILD_DIR [RUNS]    (default $CRASH_RUNS, else 400)
# Half of the runs are killed at a random moment of the start-up; the other half are first told
# to stop (SIGTERM, which closes the window and saves) and killed at a random moment of the
# stop. The moments are drawn from the lengths of an undisturbed start-up and stop measured first.
set -euo pipefail
build=$(realpath "${1:?usage: bench/crash.sh BUILD_DIR [RUNS]}")
runs=${2:-${CRASH_RUNS:-400}}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export APPDATA="$scratch/appdata" QT_QPA_PLATFORM=offscreen
unset TAVROLIN_ANSI_CODEPAGE TEMP TMPDIR WINDIR

/usr/bin/python3 - "$build/bin/Sikkerhetskopi" "$APPDATA/Tavrolin" "$scratch" "$runs" <<'PY'
import os, random, signal, subprocess, sys, time

program, root, scratch, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
ini = os.path.join(root, "etc", "tavrolin.ini")
log = os.path.join(root, "log", "Sikkerhetskopi.log")
work = os.path.join(scratch, "work")
os.makedirs(os.path.dirname(ini))
os.makedirs(os.path.dirname(log))
os.makedirs(work)

def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None

def write(path, data):
    with open(path, "wb") as f:
        f.write(data)

def start():
    return subprocess.Popen([program], cwd=work, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)

def wait_until_heard(p):
    """Until the program catches SIGTERM; before that the signal would end it unsaved."""
    status = f"/proc/{p.pid}/status"
    while p.poll() is None:
        with open(status) as f:
            caught = next(int(l.split()[1], 16) for l in f if l.startswith("SigCgt:"))
        if caught & (1 << (signal.SIGTERM - 1)):
            return
        time.sleep(0.001)

def clean_run(settle=0.0):
    """One undisturbed run, told to stop `settle` seconds after the start. Returns the seconds
    from the start to the end and from the stop signal to the end."""
    began = time.monotonic()
    p = start()
    wait_until_heard(p)
    time.sleep(settle)
    told = time.monotonic()
    p.send_signal(signal.SIGTERM)
    if p.wait(timeout=300) != 0:
        sys.exit(f"an undisturbed run ended with {p.returncode}")
    ended = time.monotonic()
    return ended - began, ended - told

# A settings file of about 2 MB that logs verbosely, and a log of about 50 MB.
lines = ["[STANDARD]", "LogToFile=1", "VerboseLogging=1"]
for s in range(40):
    lines.append(f"[KUNDE{s:02}]")
    lines += [f"kunde{s:02}_{k:04}=Kundenummer {k} i gruppe {s}, Storgata {k}, 0150 Oslo"
              for k in range(700)]
write(ini, ("\r\n".join(lines) + "\r\n").encode())
with open(log, "wb") as f:
    for i in range(500_000):
        f.write(f"01.02.2024 10:11:12 Kopierer fil nummer {i} til sikkerhetskopien".ljust(98, ".")
                .encode() + b"\r\n")

# Two undisturbed runs: the first installs the tree and gives the settings file every key the
# program writes, so that any later version has the same lines and differs only in values.
clean_run()
old_ini, old_log = read(ini), read(log)
whole, _ = clean_run()
new_ini = read(ini)
# Told to stop well after the start, the run shows how long the stop alone takes.
write(ini, old_ini)
write(log, old_log)
_, stop = clean_run(settle=2 * whole)
startup = max(whole - stop, 0.05)

def keys(data):
    return [line.split(b"=", 1)[0] for line in data.split(b"\r\n")]

def values(data):
    return [line.split(b"=", 1)[1] if b"=" in line and not line.startswith(b"MODIFIED_TIME=")
            else None for line in data.split(b"\r\n")]

if keys(new_ini) != keys(old_ini) or values(new_ini) != values(old_ini):
    sys.exit("two undisturbed runs wrote different settings; the check below would not hold")

def settings_state(data):
    if data == old_ini:
        return "old"
    if data is not None and data.endswith(b"\r\n") and keys(data) == keys(old_ini) \
            and values(data) == values(old_ini):
        return "new"
    return "BROKEN"

# The stop adds this run's lines behind the old ones, which stay as they were: a kill while it
# writes leaves the old lines and the first of the new, the last of them possibly cut short.
def log_state(data):
    if data == old_log:
        return "old"
    if data is None or len(data) <= len(old_log) or not data.startswith(old_log):
        return "BROKEN"
    added = data[len(old_log):].split(b"\r\n")
    complete, cut = added[:-1], added[-1]
    if b"\0" in data[len(old_log):] or b"\r" in cut or b"\n" in cut \
            or any(not line or b"\r" in line or b"\n" in line for line in complete):
        return "BROKEN"
    if cut == b"" and complete and (b"AVSLUTTER PROGRAM. " in complete[-1]
                                    or b"Det ble gitt " in complete[-1]):
        return "new"
    return "part"

rng = random.Random(int(os.environ.get("CRASH_SEED", time.time_ns())))
tally = {}
leftovers = 0
broken = []
for run in range(runs):
    write(ini, old_ini)
    write(log, old_log)
    p = start()
    stopping = run % 2 == 1
    if stopping:
        time.sleep(rng.uniform(0.5, 1.5) * startup)
        wait_until_heard(p)
        p.send_signal(signal.SIGTERM)
        time.sleep(rng.uniform(0, 1.1) * stop)
    else:
        time.sleep(rng.uniform(0, 1.5) * startup)
    p.kill()
    code = p.wait()
    phase = "stop" if stopping else "start"
    ended = "killed" if code == -signal.SIGKILL else "ended"
    states = (settings_state(read(ini)), log_state(read(log)))
    key = (phase, ended) + states
    tally[key] = tally.get(key, 0) + 1
    if "BROKEN" in states:
        broken.append((run, key))
    for folder in (os.path.dirname(ini), os.path.dirname(log)):
        for name in os.listdir(folder):
            if name not in (os.path.basename(ini), os.path.basename(log)):
                leftovers += 1
                os.remove(os.path.join(folder, name))

print(f"settings file {len(old_ini) / 1e6:.1f} MB, log {len(old_log) / 1e6:.1f} MB; "
      f"undisturbed: start-up {startup:.2f} s, stop {stop:.2f} s")
print(f"{runs} runs: {'phase':6} {'how':7} {'settings':9} {'log':7} count")
for key in sorted(tally):
    print(f"{'':{len(str(runs)) + 7}} {key[0]:6} {key[1]:7} {key[2]:9} {key[3]:7} {tally[key]}")
print(f"temporary files left beside them by the kills: {leftovers}")
print(f"files found torn or lost: {len(broken)}")
for run, key in broken[:10]:
    print(f"  run {run}: {key}")
sys.exit(1 if broken else 0)
PY
