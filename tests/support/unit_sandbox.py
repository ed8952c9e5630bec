#!/usr/bin/python3
"""A command run under a systemd unit's limits, without a running systemd.

Reads the unit file's [Service] section and applies what plain tools can, in
this order, each stage exec'ing the next so that the PID started stays the
program's:
  1. a mount namespace of its own, nothing shared back to the caller's;
  2. as root there: PrivateTmp, ProtectHome, PrivateDevices (a /dev with the
     usual pseudo devices), ProtectProc/ProcSubset (a /proc of its own with
     hidepid and subset=pid), ProtectSystem=strict (every mount read-only but
     /dev, /proc and the unit's State/Runtime/CacheDirectory, made here with
     their modes and owned by the user), the unit's Limit* resource limits and
     UMask;
  3. setpriv: a user and group of its own (a dynamic user: an ID without a
     name), no supplementary groups, NoNewPrivileges, no capabilities at all;
  4. a seccomp filter from SystemCallFilter (the groups as systemd-analyze
     lists them), SystemCallErrorNumber, SystemCallArchitectures=native,
     RestrictAddressFamilies and MemoryDenyWriteExecute (libseccomp);
  5. env -i with the unit's Environment (%S, %t, %C point at the folders).
Not applied: PrivateUsers, RestrictNamespaces, LockPersonality,
RestrictSUIDSGID, DevicePolicy, ProtectClock's device rule, KeyringMode,
RemoveIPC; none of them touches what the program does.

    unit_sandbox.py --unit FILE --uid N --root DIR [--keep PATH]... -- PROGRAM [ARG]...

As root. DIR holds state/, runtime/ and cache/ (systemd's /var/lib, /run and
/var/cache). The program's own folder stays visible wherever it lies.
"""

import argparse
import ctypes
import ctypes.util
import errno
import os
import re
import resource
import shlex
import subprocess
import sys

THIS = os.path.abspath(__file__)
# The system's interpreter: one under a home folder would vanish with ProtectHome.
PYTHON = "/usr/bin/python3"
PSEUDO_DEVICES = ("null", "zero", "full", "random", "urandom", "tty")
# What systemd sets for a system service besides the unit's Environment=.
BASE_ENV = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin", "HOME": "/"}
# A sanitizer build keeps its options.
PASSED_ENV = ("ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS")


def read_unit(path):
    """The [Service] section's settings: name -> list of values, in order."""
    settings, section = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = line
            elif section == "[Service]" and "=" in line:
                key, value = line.split("=", 1)
                settings.setdefault(key.strip(), []).append(value.strip())
    return settings


def last(settings, key, default=None):
    return settings.get(key, [default])[-1]


def command(unit, uid, root, program, keep=()):
    """The argv that runs program under the unit's limits (see the module's text)."""
    argv = [PYTHON, THIS, "--unit", unit, "--uid", str(uid), "--root", root]
    for path in keep:
        argv += ["--keep", path]
    return argv + ["--"] + list(program)


# Stage 2: mounts, limits.

libc = ctypes.CDLL(None, use_errno=True)
libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong,
                       ctypes.c_char_p]
MS_RDONLY, MS_NOSUID, MS_NODEV, MS_NOEXEC = 1, 2, 4, 8
MS_REMOUNT, MS_BIND, MS_REC, MS_PRIVATE = 32, 4096, 16384, 1 << 18
CLONE_NEWNS = 0x00020000
MOUNT_FLAGS = {"ro": MS_RDONLY, "nosuid": MS_NOSUID, "nodev": MS_NODEV, "noexec": MS_NOEXEC}


def mount(source, target, fstype=None, flags=0, data=None):
    enc = lambda s: s.encode() if s is not None else None  # noqa: E731
    if libc.mount(enc(source), enc(target), enc(fstype), flags, enc(data)) != 0:
        e = ctypes.get_errno()
        raise OSError(e, "mount %s on %s: %s" % (source, target, os.strerror(e)))


def private_mount_namespace():
    """Leaves the caller's mount namespace for one whose mounts propagate
    nowhere; every mount below happens there, or not at all."""
    before = os.readlink("/proc/self/ns/mnt")
    if libc.unshare(CLONE_NEWNS) != 0:
        raise SystemExit("unit_sandbox: no mount namespace: " + os.strerror(ctypes.get_errno()))
    mount(None, "/", None, MS_REC | MS_PRIVATE)
    if os.readlink("/proc/self/ns/mnt") == before:
        raise SystemExit("unit_sandbox: still in the caller's mount namespace")


def mount_points():
    """(mount point, its flags) of every mount, parents before children."""
    points = []
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            point = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), fields[4])
            flags = sum(MOUNT_FLAGS.get(o, 0) for o in fields[5].split(","))
            points.append((point, flags))
    return points


def under(path, top):
    return path == top or path.startswith(top.rstrip("/") + "/")


def time_span_us(text):
    """A systemd time span in microseconds (a bare number is µs for LimitRTTIME)."""
    units = {"us": 1, "usec": 1, "ms": 1000, "msec": 1000, "s": 10**6, "sec": 10**6,
             "min": 60 * 10**6}
    m = re.fullmatch(r"(\d+)\s*([a-z]*)", text)
    if not m or m.group(2) not in units and m.group(2):
        raise ValueError("unreadable time span: " + text)
    return int(m.group(1)) * units.get(m.group(2) or "us")


def directories(settings, root):
    """(unit key, specifier, folder under root) of the unit's own folders."""
    kinds = (("StateDirectory", "%S", "state"), ("RuntimeDirectory", "%t", "runtime"),
             ("CacheDirectory", "%C", "cache"))
    out = []
    for key, specifier, folder in kinds:
        base = os.path.join(root, folder)
        os.makedirs(base, exist_ok=True)
        for name in (last(settings, key) or "").split():
            out.append((key, specifier, base, os.path.join(base, name)))
        if not last(settings, key):
            out.append((key, specifier, base, None))
    return out


def make_folders(settings, root, uid):
    """The unit's folders as systemd makes them: owned by the user, with their
    modes (0755 unless the unit says). Returns them and the specifiers' map."""
    made, specifiers = [], {}
    for key, specifier, base, path in directories(settings, root):
        specifiers[specifier] = base
        if path is None:
            continue
        os.makedirs(path, exist_ok=True)
        os.chmod(path, int(last(settings, key + "Mode", "0755"), 8))
        for top, dirs, files in os.walk(path):
            for name in [top] + [os.path.join(top, n) for n in dirs + files]:
                os.chown(name, uid, uid)
        made.append(path)
    return made, specifiers


def sandbox_mounts(settings, writable, kept):
    """Hides and freezes the file system as the unit's Protect*/Private* do;
    writable and kept paths (held open) are put back where they were."""
    # Kept (read-only) ones first: a writable folder inside one goes on top.
    handles = [(path, os.open(path, os.O_PATH), False) for path in kept]
    handles += [(path, os.open(path, os.O_PATH), True) for path in writable]
    devices = {name: os.open("/dev/" + name, os.O_PATH) for name in PSEUDO_DEVICES
               if os.path.exists("/dev/" + name)}
    if last(settings, "PrivateTmp") == "yes":
        for path in ("/tmp", "/var/tmp"):
            mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777")
    if last(settings, "ProtectHome") == "yes":
        for path in ("/home", "/root", "/run/user"):
            if os.path.isdir(path):
                mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755")
    if last(settings, "PrivateDevices") == "yes":
        mount("tmpfs", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755")
        for name, fd in devices.items():
            open("/dev/" + name, "w").close()
            mount("/proc/self/fd/%d" % fd, "/dev/" + name, None, MS_BIND)
        os.mkdir("/dev/shm")
        mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777")
        for name, target in (("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"),
                             ("stdout", "/proc/self/fd/1"), ("stderr", "/proc/self/fd/2")):
            os.symlink(target, "/dev/" + name)
    proc = []
    if last(settings, "ProtectProc") in ("invisible", "noaccess", "ptraceable"):
        proc.append("hidepid=" + last(settings, "ProtectProc"))
    if last(settings, "ProcSubset") == "pid":
        proc.append("subset=pid")
    if proc:
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, ",".join(proc))
    for path, fd, rw in handles:
        if os.path.isdir("/proc/self/fd/%d" % fd):
            os.makedirs(path, exist_ok=True)
        elif not os.path.exists(path):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()
        mount("/proc/self/fd/%d" % fd, path, None, MS_BIND)
        if not rw:
            mount(None, path, None, MS_REMOUNT | MS_BIND | MS_RDONLY)
        os.close(fd)
    if last(settings, "ProtectSystem") == "strict":
        for point, flags in mount_points():
            # PrivateTmp's folders stay writable, as under systemd.
            private = ("/tmp", "/var/tmp") if last(settings, "PrivateTmp") == "yes" else ()
            if any(under(point, top) for top in ("/dev", "/proc") + private) or point in writable:
                continue
            mount(None, point, None, MS_REMOUNT | MS_BIND | MS_RDONLY | flags)


def apply_limits(settings):
    """The unit's LimitRTPRIO, LimitRTTIME and UMask. Returns how real-time
    priority is granted: "limit", or "capability" where this machine cannot
    raise the hard limit (a container without CAP_SYS_RESOURCE): the program
    then keeps CAP_SYS_NICE alone, which lets it take the same SCHED_FIFO
    priority, and nothing more, as the limit would."""
    granted = None
    for key, limit, parse in (("LimitRTPRIO", resource.RLIMIT_RTPRIO, int),
                              ("LimitRTTIME", resource.RLIMIT_RTTIME, time_span_us)):
        value = last(settings, key)
        if value is None:
            continue
        soft, _, hard = value.partition(":")
        wanted = (parse(soft), parse(hard or soft))
        try:
            resource.setrlimit(limit, wanted)
            if limit == resource.RLIMIT_RTPRIO and wanted[0] > 0:
                granted = "limit"
        except ValueError:
            if limit != resource.RLIMIT_RTPRIO:
                raise
            granted = "capability"
    os.umask(int(last(settings, "UMask", "0022"), 8))
    return granted


def environment(settings, specifiers):
    env = dict(BASE_ENV)
    for line in settings.get("Environment", []):
        for item in shlex.split(line):
            name, _, value = item.partition("=")
            for specifier, path in specifiers.items():
                value = value.replace(specifier, path)
            env[name] = value
    env.update({name: os.environ[name] for name in PASSED_ENV if name in os.environ})
    return ["%s=%s" % kv for kv in sorted(env.items())]


# Stage 4: the system call filter.

class ArgCmp(ctypes.Structure):
    _fields_ = [("arg", ctypes.c_uint), ("op", ctypes.c_int), ("datum_a", ctypes.c_uint64),
                ("datum_b", ctypes.c_uint64)]


SCMP_ACT_KILL_PROCESS, SCMP_ACT_ALLOW = 0x80000000, 0x7FFF0000
SCMP_CMP_EQ, SCMP_CMP_GE, SCMP_CMP_MASKED_EQ = 4, 5, 7
PROT_WRITE, PROT_EXEC, SHM_EXEC = 2, 4, 0o100000
FAMILIES = {"AF_UNIX": 1, "AF_LOCAL": 1, "AF_INET": 2, "AF_INET6": 10, "AF_NETLINK": 16,
            "AF_PACKET": 17}


def scmp_errno(number):
    return 0x00050000 | (number & 0xFFFF)


def syscall_groups():
    """Every group systemd-analyze knows: name -> its entries (names and @groups)."""
    # Its note on system calls the kernel has but no group names goes nowhere.
    out = subprocess.run(["systemd-analyze", "syscall-filter", "--no-pager"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         check=True).stdout
    groups, current = {}, None
    for line in out.splitlines():
        if line.startswith("@"):
            current = groups.setdefault(line.strip(), [])
        elif current is not None and line.strip() and not line.strip().startswith("#"):
            current.append(line.strip())
    return groups


def expand(entries, groups):
    names = set()
    for entry in entries:
        names |= expand(groups[entry], groups) if entry.startswith("@") else {entry}
    return names


def allowed_syscalls(settings):
    """SystemCallFilter= as systemd reads it: an allow list from its first
    line (with @default), lines starting with ~ remove from it."""
    groups = syscall_groups()
    allowed = None
    for line in settings.get("SystemCallFilter", []):
        deny = line.startswith("~")
        entries = line.lstrip("~").split()
        if allowed is None:
            if deny:
                raise SystemExit("unit_sandbox: only an allow list is emulated")
            allowed = expand(["@default"], groups)
        if deny:
            allowed -= expand(entries, groups)
        else:
            allowed |= expand(entries, groups)
    return allowed


def load_filter(settings):
    lib = ctypes.CDLL(ctypes.util.find_library("seccomp") or "libseccomp.so.2", use_errno=True)
    lib.seccomp_init.restype = ctypes.c_void_p
    lib.seccomp_init.argtypes = [ctypes.c_uint32]
    lib.seccomp_syscall_resolve_name.argtypes = [ctypes.c_char_p]
    lib.seccomp_rule_add_array.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int,
                                           ctypes.c_uint, ctypes.POINTER(ArgCmp)]
    lib.seccomp_load.argtypes = [ctypes.c_void_p]

    allowed = allowed_syscalls(settings)
    if allowed is None:
        return
    error_name = last(settings, "SystemCallErrorNumber")
    default = scmp_errno(getattr(errno, error_name)) if error_name else SCMP_ACT_KILL_PROCESS
    if last(settings, "SystemCallArchitectures") not in (None, "native"):
        raise SystemExit("unit_sandbox: only SystemCallArchitectures=native is emulated")
    # seccomp_init's filter knows only the native architecture.
    ctx = lib.seccomp_init(default)

    def rule(action, name, *conditions):
        number = lib.seccomp_syscall_resolve_name(name.encode())
        if number < 0:  # not a system call of this architecture
            return
        array = (ArgCmp * max(1, len(conditions)))(*[ArgCmp(*c) for c in conditions])
        result = lib.seccomp_rule_add_array(ctx, action, number, len(conditions), array)
        if result != 0:
            raise SystemExit("unit_sandbox: seccomp rule for %s: %s" % (name, os.strerror(-result)))

    conditional = {}
    families = (last(settings, "RestrictAddressFamilies") or "").split()
    if families and "socket" in allowed:
        wanted = {FAMILIES[f] for f in families}
        refuse = scmp_errno(errno.EAFNOSUPPORT)
        conditional["socket"] = [(SCMP_ACT_ALLOW, (0, SCMP_CMP_EQ, f, 0)) for f in wanted]
        conditional["socket"] += [(refuse, (0, SCMP_CMP_EQ, f, 0)) for f in range(64)
                                  if f not in wanted]
        conditional["socket"].append((refuse, (0, SCMP_CMP_GE, 64, 0)))
    if last(settings, "MemoryDenyWriteExecute") == "yes":
        wx = PROT_WRITE | PROT_EXEC
        eperm = scmp_errno(errno.EPERM)
        conditional["mmap"] = [(SCMP_ACT_ALLOW, (2, SCMP_CMP_MASKED_EQ, wx, v))
                               for v in (0, PROT_WRITE, PROT_EXEC)]
        conditional["mmap"].append((eperm, (2, SCMP_CMP_MASKED_EQ, wx, wx)))
        for name in ("mprotect", "pkey_mprotect"):
            conditional[name] = [(SCMP_ACT_ALLOW, (2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)),
                                 (eperm, (2, SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC))]
        conditional["shmat"] = [(SCMP_ACT_ALLOW, (2, SCMP_CMP_MASKED_EQ, SHM_EXEC, 0)),
                                (eperm, (2, SCMP_CMP_MASKED_EQ, SHM_EXEC, SHM_EXEC))]
    for name in sorted(allowed):
        if name in conditional:
            for action, condition in conditional[name]:
                if action != default:
                    rule(action, name, condition)
        else:
            rule(SCMP_ACT_ALLOW, name)
    # Sets no_new_privs itself (setpriv has already).
    if lib.seccomp_load(ctx) != 0:
        raise SystemExit("unit_sandbox: the seccomp filter did not load")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--unit", required=True)
    parser.add_argument("--uid", type=int)
    parser.add_argument("--root")
    parser.add_argument("--keep", action="append", default=[])
    parser.add_argument("--filter-only", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    program = args.program[1:] if args.program[:1] == ["--"] else args.program
    if not program:
        parser.error("no program")
    settings = read_unit(args.unit)
    if args.filter_only:  # stage 4, as the user
        load_filter(settings)
        os.execvp(program[0], program)
    # Stage 2, as root.
    private_mount_namespace()
    program_path = os.path.abspath(program[0]) if os.sep in program[0] else None
    writable, specifiers = make_folders(settings, os.path.abspath(args.root), args.uid)
    kept = [os.path.dirname(THIS), os.path.dirname(os.path.abspath(args.unit))] + args.keep
    if program_path:
        kept.append(os.path.dirname(program_path))
    kept = sorted({os.path.realpath(path) for path in kept})
    env = environment(settings, specifiers)
    sandbox_mounts(settings, writable, kept)
    caps = "-all"
    if apply_limits(settings) == "capability":
        caps = "-all,+sys_nice"
        print("unit_sandbox: this machine cannot raise RLIMIT_RTPRIO; real-time priority "
              "by CAP_SYS_NICE in its place", file=sys.stderr, flush=True)
    setpriv = ["setpriv", "--reuid=%d" % args.uid, "--regid=%d" % args.uid, "--clear-groups",
               "--inh-caps=" + caps, "--bounding-set=" + caps]
    if caps != "-all":
        setpriv.append("--ambient-caps=+sys_nice")
    if last(settings, "NoNewPrivileges") == "yes":
        setpriv.append("--no-new-privs")
    os.execvp("setpriv", setpriv + ["--", PYTHON, THIS, "--unit", args.unit,
                                    "--filter-only", "--", "env", "-i"] + env + program)


if __name__ == "__main__":
    main()
