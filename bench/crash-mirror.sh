#!/usr/bin/env bash
# Crash safety of a mirror: runs synk32.exe again and again on a tree of 20,000 files in which
# each round deletes 1 % of the files, adds as many and now and then a whole folder, and kills it
# with SIGKILL at a random moment of the run: half of the kills take synk32.exe alone (rsync goes
# on to the copy's end), half take rsync with it (as a power cut or a logout would). After a last
# run that is let end, the mirror must equal the source, and every file deleted from the source
# after it reached the mirror must be in the versions, once.
#   bench/crash-mirror.sh BUILD_DIR [ROUNDS]    (default $CRASH_ROUNDS, else 50)
set -euo pipefail
build=$(realpath "${1:?usage: bench/crash-mirror.sh BUILD_DIR [ROUNDS]}")
rounds=${2:-${CRASH_ROUNDS:-50}}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export APPDATA="$scratch/appdata"
unset DISPLAY WAYLAND_DISPLAY

/usr/bin/python3 - "$build/bin/synk32.exe" "$scratch" "$rounds" <<'PY'
import os, random, shutil, signal, subprocess, sys, time

synk, scratch, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
src, dst = os.path.join(scratch, "src"), os.path.join(scratch, "dst")
versions = os.path.join(dst, ".synk32-versjoner")
rng = random.Random(int(os.environ.get("CRASH_SEED", "1")))
command = [synk, src, dst, "-R", "-O", "-C", "-M"]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def files_below(root, skip_own=False):
    found = {}
    for folder, dirs, names in os.walk(root):
        at_top = folder == root
        if skip_own and at_top:
            dirs[:] = [d for d in dirs if not d.startswith(".synk32")]
        for name in names:
            if not (skip_own and at_top and name.startswith(".synk32")):
                path = os.path.join(folder, name)
                found[os.path.relpath(path, root)] = read(path)
    return found


for d in range(200):
    for f in range(100):
        write(f"{src}/d{d}/f{f}.txt", f"{d}/{f}".encode())
subprocess.run(command, stdout=subprocess.DEVNULL, check=True)

# Only files that were in the mirror are owed to the versions: the first tree's files.
deleted = {}
kills = {"synk32.exe alone": 0, "with rsync": 0, "too late, the run had ended": 0}
undisturbed = 0
for rnd in range(rounds + 1):
    present = [p for p in files_below(src) if os.path.basename(p).startswith("f")]
    for rel in rng.sample(present, min(200, len(present))):
        deleted[rel] = read(os.path.join(src, rel))
        os.remove(os.path.join(src, rel))
    for i in range(200):
        write(f"{src}/d{rng.randrange(200)}/n{rnd}_{i}.txt", f"ny {rnd} {i}".encode())
    if rnd % 5 == 4 and os.path.isdir(f"{src}/d{rnd}"):
        for name in os.listdir(f"{src}/d{rnd}"):
            if name.startswith("f"):
                deleted[f"d{rnd}/{name}"] = read(f"{src}/d{rnd}/{name}")
        shutil.rmtree(f"{src}/d{rnd}")
    start = time.monotonic()
    run = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           start_new_session=True)
    # The first round, let end, tells how long such a run takes.
    if rnd == 0:
        run.wait()
        undisturbed = time.monotonic() - start
        continue
    time.sleep(rng.uniform(0, 1.2) * undisturbed)
    if run.poll() is not None:
        kills["too late, the run had ended"] += 1
    elif rnd % 2:
        os.killpg(run.pid, signal.SIGKILL)
        kills["with rsync"] += 1
    else:
        run.kill()
        kills["synk32.exe alone"] += 1
    run.wait()

last = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
source, mirror = files_below(src), files_below(dst, skip_own=True)
kept = {}
for path, data in files_below(versions).items():
    run_folder, _, rel = path.partition("/")
    if rel and not run_folder.startswith("."):
        kept.setdefault(rel, []).append(data)
# A deleted file is never made again, so each is owed to the versions once.
copies = {rel: sum(1 for data in kept.get(rel, []) if data == old) for rel, old in deleted.items()}
missing = [rel for rel, n in copies.items() if n == 0]
twice = [rel for rel, n in copies.items() if n > 1]
left = sorted(rel for rel in kept if os.path.basename(rel).startswith("."))

print(f"{rounds} rounds, an undisturbed run {undisturbed:.2f} s; killed: "
      + ", ".join(f"{how} {n}" for how, n in kills.items()))
print(f"last run: {last.stdout.strip()} (exit {last.returncode})")
print(f"mirror equals source: {mirror == source} ({len(source)} files in the source)")
print(f"files deleted from the source: {len(deleted)}; not in the versions: {len(missing)}; "
      f"kept more than once: {len(twice)}")
print(f"half-written files of killed copies in the versions: {len(left)}")
for rel in (missing + twice)[:10]:
    print(f"  {rel}")
sys.exit(0 if last.returncode == 0 and mirror == source and not missing and not twice else 1)
PY
