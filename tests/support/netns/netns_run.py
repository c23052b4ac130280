#!/usr/bin/python3
"""Runs one test command in a network namespace of its own.

    netns_run.py [--hosts a.test,av.test] [--require] [--quickack] -- command [args...]

Inside: a fresh network namespace with only loopback (up), and a private
mount namespace in which a hosts file mapping the given names to 127.0.0.1
is bind-mounted over /etc/hosts. Nothing outside the namespace changes, so
tests may run side by side, each with its own port 443.

--quickack makes loopback acknowledge at once (no delayed ACKs), for
benchmarks: a client that writes a request's head and body apart otherwise
waits for the peer's delayed ACK on a kept-alive connection.

Without root (or without unshare) the namespace cannot be made: with
--require the test is skipped (exit code 77, CTest's SKIP_RETURN_CODE);
without it the command runs in the host's network with a note.
"""

import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def split_args(argv):
    if "--" not in argv:
        sys.stderr.write(__doc__)
        sys.exit(2)
    at = argv.index("--")
    options, command = argv[:at], argv[at + 1:]
    hosts = []
    require = False
    inner = False
    quickack = False
    i = 0
    while i < len(options):
        if options[i] == "--hosts":
            hosts = [h for h in options[i + 1].split(",") if h]
            i += 2
        elif options[i] == "--require":
            require = True
            i += 1
        elif options[i] == "--inner":
            inner = True
            i += 1
        elif options[i] == "--quickack":
            quickack = True
            i += 1
        else:
            sys.stderr.write("unknown option %s\n" % options[i])
            sys.exit(2)
    if not command:
        sys.stderr.write("no command\n")
        sys.exit(2)
    return hosts, require, inner, quickack, command


def run_inner(hosts, quickack, command):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    if quickack:
        for prefix in ("127.0.0.1", "127.0.0.0/8"):
            subprocess.run(["ip", "route", "replace", "local", prefix, "dev", "lo", "table", "local", "proto", "kernel",
                            "scope", "host", "src", "127.0.0.1", "quickack", "1"], check=True)
    workdir = tempfile.mkdtemp(prefix="osm-netns-")
    try:
        path = os.path.join(workdir, "hosts")
        with open(path, "w") as f:
            f.write("127.0.0.1\tlocalhost %s\n" % " ".join(hosts))
            f.write("::1\tlocalhost ip6-localhost ip6-loopback\n")
        subprocess.run(["mount", "--bind", path, "/etc/hosts"], check=True)
        # Nothing but loopback exists in here: no proxy can be reached.
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "all_proxy")}
        return subprocess.call(command, env=env)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    hosts, require, inner, quickack, command = split_args(sys.argv[1:])
    if inner:
        sys.exit(run_inner(hosts, quickack, command))
    unshare = shutil.which("unshare")
    if os.geteuid() != 0 or unshare is None:
        reason = "not root" if os.geteuid() != 0 else "unshare not found"
        if require:
            print("SKIP: this test needs its own network namespace (unshare --net --mount), "
                  "which needs root; %s" % reason, flush=True)
            sys.exit(SKIP)
        print("NOTE: %s; running without a network namespace, in the host's loopback" % reason, flush=True)
        sys.exit(subprocess.call(command))
    argv = [unshare, "--net", "--mount", "--propagation", "private", sys.executable,
            os.path.abspath(__file__), "--inner"]
    if hosts:
        argv += ["--hosts", ",".join(hosts)]
    if quickack:
        argv += ["--quickack"]
    argv += ["--"] + command
    result = subprocess.call(argv)
    sys.exit(result)


if __name__ == "__main__":
    main()
