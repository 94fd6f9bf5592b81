#!/usr/bin/env python3
"""`mox-live-activities off` writes the setting so that a power cut cannot leave an empty
file: seen in the system calls (strace), a new temporary file (O_EXCL, O_NOFOLLOW) is
written and fsynced, renamed over the settings file, and then the folder is fsynced.

    settings_fsync_test.py path/to/mox-live-activities"""
import os
import re
import subprocess
import sys
import tempfile


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="mox-fsync-") as home:
        env = dict(os.environ, XDG_CONFIG_HOME=home)
        # LeakSanitizer cannot work under ptrace: leaks are checked by the other tests.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
        trace = os.path.join(home, "trace")
        subprocess.run(["strace", "-f", "-o", trace, "-e", "trace=open,openat,write,fsync,"
                        "fdatasync,rename,renameat,renameat2,close", tool, "off"],
                       env=env, check=True, capture_output=True, timeout=60)
        calls = open(trace).read().splitlines()
    settings = os.path.join(home, "mox", "live-activities.json")
    steps = []
    temporary_fd = folder_fd = None
    for line in calls:
        if (m := re.search(r'openat\(AT_FDCWD, "([^"]+)", ([^)]*)\) = (\d+)', line)) and \
                m.group(1) == os.path.dirname(settings):
            folder_fd = m.group(3)
            steps.append("open folder")
        elif (m := re.search(r'openat\((\d+), "\.live-activities\.json\.tmp-[0-9a-f]+", '
                             r'([^,)]*)[^)]*\) = (\d+)', line)):
            assert m.group(1) == folder_fd, line
            assert "O_EXCL" in m.group(2) and "O_NOFOLLOW" in m.group(2), line
            temporary_fd = m.group(3)
            steps.append("create temporary")
        elif temporary_fd and re.search(rf"write\({temporary_fd}, ", line):
            steps.append("write")
        elif temporary_fd and re.search(rf"fsync\({temporary_fd}\)", line):
            steps.append("sync file")
        elif re.search(r'renameat2?\(\d+, "\.live-activities\.json\.tmp-[0-9a-f]+", \d+, '
                       r'"live-activities\.json"', line):
            steps.append("rename")
        elif folder_fd and re.search(rf"fsync\({folder_fd}\)", line):
            steps.append("sync folder")
    expected = ["open folder", "create temporary", "write", "sync file", "rename", "sync folder"]
    if [s for i, s in enumerate(steps) if i == 0 or s != steps[i - 1]] != expected:
        print("system calls in the wrong order:", steps, file=sys.stderr)
        print("\n".join(calls), file=sys.stderr)
        return 1
    print("settings fsync: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
