#!/usr/bin/env python3
"""The program's resident memory after each logout, over login/logout cycles of a full page of live tiles with
every channel recording, as the page drives it through tools/plugin-host.

    bench/logout_memory.py [--build build] [--cycles 30] [--channels 64] [--hold-s 4] [--variant x64]
                           [--wrap "heaptrack -o /tmp/q"]

Each cycle logs in, opens every channel in sub stream, starts recording on every channel, lets them run for
--hold-s seconds, logs out (which ends the recordings), waits until the logout has been handled and reads
/proc/<pid>/status. Prints one line a cycle and, at the end, the spread from cycle 5 to the last. --wrap runs the
program under a tool (a heap profiler); the pid read is then the tool's child.
"""

import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

DEVICE = {"Devices": [{"Channels": 64, "Sub": {"Codec": "H.264", "Width": 320, "Height": 180, "FrameRate": 10}}]}


class Host:
    def __init__(self, args, app_dir, env):
        program = os.path.join(app_dir, "Quorrin_" + args.variant)
        command = [os.path.join(args.build, "tools/plugin-host/plugin-host"), "--requests", "-", "--keep-open", "--timeout-ms", "2000000000",
                   "--"]
        if args.wrap:
            # The host starts PROGRAM with its arguments; a wrapper script keeps the {server} substitution.
            wrapper = os.path.join(app_dir, "wrapped")
            with open(wrapper, "w") as f:
                f.write("#!/bin/sh\nexec %s %s \"$@\"\n" % (args.wrap, shlex.quote(program)))
            os.chmod(wrapper, 0o755)
            command += [wrapper]
        else:
            command += [program]
        command += ["1", "{server}", app_dir, "", json.dumps({"MainType": 35, "SubMsg": 1, "OemID": "O60"})]
        self.stderr = open(os.path.join(app_dir, "stderr.txt"), "w")
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr,
                                     env=env, text=True,
                                     bufsize=1)
        self.next_id = 0

    def send(self, request):
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()

    def request(self, main, sub, **keys):
        self.next_id += 1
        msg_id = "m%d" % self.next_id
        request = {"MainType": main, "SubType": sub, "MsgID": msg_id}
        request.update(keys)
        self.send(request)
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("the host ended before the reply to %s" % msg_id)
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if isinstance(message, dict) and message.get("MsgID") == msg_id:
                return message

    def program_pid(self):
        # The host's descendant that runs the program (a wrapper may start it as its own child, beside helpers).
        pending = [self.proc.pid]
        while pending:
            pid = pending.pop(0)
            try:
                if os.path.basename(os.readlink("/proc/%d/exe" % pid)).startswith("Quorrin_"):
                    return pid
                with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                    pending += [int(child) for child in f.read().split()]
            except OSError:
                continue
        raise RuntimeError("the program is not running")

    def close(self):
        try:
            self.proc.stdin.write("#close\n")
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        return self.proc.wait(timeout=120)


def resident_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return -1.0


def mappings(pid):
    """Resident KiB by mapping: the file's name, or [heap], [anon], [stack]..."""
    sizes = {}
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5 and ":" in fields[3]:
                name = fields[5] if len(fields) >= 6 else "[anon]"
            elif fields[0] == "Rss:":
                sizes[name] = sizes.get(name, 0) + int(fields[1])
    return sizes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--cycles", type=int, default=30)
    parser.add_argument("--channels", type=int, default=64)
    parser.add_argument("--hold-s", type=float, default=4.0)
    parser.add_argument("--variant", default="x64")
    parser.add_argument("--wrap", default="")
    parser.add_argument("--settle-s", type=float, default=2.0,
                        help="time after the logout before the memory is read: what the logout hands to workers "
                             "(the recordings' last writes) ends meanwhile")
    parser.add_argument("--kill", action="store_true",
                        help="end the program with SIGKILL after the last logout, so that a heap profiler counts "
                             "everything still allocated then as not freed")
    parser.add_argument("--mappings", action="store_true",
                        help="at the end, the mappings whose resident memory changed most from cycle 2 on")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)

    app_dir = tempfile.mkdtemp(prefix="logout-memory-")
    shutil.copy(os.path.join(args.build, "Quorrin_" + args.variant), app_dir)
    with open(os.path.join(app_dir, "devices.json"), "w") as f:
        json.dump(DEVICE, f)
    env = dict(os.environ)
    env["KORVEX_DEVICES"] = os.path.join(app_dir, "devices.json")
    env.setdefault("QT_QPA_PLATFORM", "offscreen")

    host = Host(args, app_dir, env)
    figures = []
    login = {"LoginType": 0, "IP": "127.0.0.1", "Port": 34567, "User": "admin", "Password": ""}
    ok = False
    try:
        for cycle in range(1, args.cycles + 1):
            started = time.monotonic()
            reply = host.request(8, 0, Device=login, Browse=2)
            if reply.get("Ret") != 100:
                raise RuntimeError("login: %s" % reply)
            opened = host.request(4, 0, Channel=320, Stream=1)
            recording = host.request(4, 10, Channel=-1, Record=1)
            time.sleep(args.hold_s)  # the recordings run: a measurement, not a test
            host.send({"MainType": 9, "SubType": 0, "MsgID": "logout"})  # no reply
            host.request(1, 0)  # no handler, answered in order: the logout has ended
            time.sleep(args.settle_s)  # a measurement, not a test
            rss = resident_mib(host.program_pid())
            figures.append(rss)
            if args.mappings and cycle == 2:
                first_maps = mappings(host.program_pid())
            if args.mappings and cycle == args.cycles:
                last_maps = mappings(host.program_pid())
            print("cycle %2d: resident %.1f MiB after logout (open %s, record %s, %.1f s)" %
                  (cycle, rss, opened.get("Ret"), recording.get("Ret", "-"), time.monotonic() - started), flush=True)
        if args.kill:
            os.kill(host.program_pid(), 9)
        ok = True
    finally:
        status = host.close()
        if ok:
            shutil.rmtree(app_dir, ignore_errors=True)
        else:
            print("the program ended with status %d; its folder is kept: %s" % (status, app_dir), flush=True)
    if args.mappings and args.cycles >= 2:
        changes = sorted(((last_maps.get(k, 0) - first_maps.get(k, 0), k) for k in set(first_maps) | set(last_maps)),
                         reverse=True)
        for change, name in changes[:8]:
            print("  %+8d KiB resident from cycle 2 to %d: %s" % (change, args.cycles, name))
    if len(figures) >= 5:
        later = figures[4:]
        print("from cycle 5 to %d: %.1f to %.1f MiB, spread %.1f MiB; last less cycle 5: %+.1f MiB; exit %d" %
              (len(figures), min(later), max(later), max(later) - min(later), figures[-1] - figures[4], status))
    return 0


if __name__ == "__main__":
    sys.exit(main())
