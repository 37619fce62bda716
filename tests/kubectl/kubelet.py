"""What a kubelet makes of a Pod's container, as the command line of an engine that runs it on
this machine: one table, a row for each field of the Pod that a container runtime acts on. A Pod
that sets a field no row reads is refused, so that nothing it asks for is silently left out.
Where only root's own capabilities can be given (`--privileged` asks for more than root has
here), a privileged container gets them by name."""

import protobuf

# The key under which a Pod holds what it asks for, as the API names it in the reader's table of
# the Pod's fields, so that it is spelled in one place.
DESIRED = protobuf.SCHEMA["Pod"][2][0]

# The capabilities, by the names engines take them, in the kernel's order.
CAPABILITIES = [
    "CHOWN", "DAC_OVERRIDE", "DAC_READ_SEARCH", "FOWNER", "FSETID", "KILL", "SETGID", "SETUID",
    "SETPCAP", "LINUX_IMMUTABLE", "NET_BIND_SERVICE", "NET_BROADCAST", "NET_ADMIN", "NET_RAW",
    "IPC_LOCK", "IPC_OWNER", "SYS_MODULE", "SYS_RAWIO", "SYS_CHROOT", "SYS_PTRACE", "SYS_PACCT",
    "SYS_ADMIN", "SYS_BOOT", "SYS_NICE", "SYS_RESOURCE", "SYS_TIME", "SYS_TTY_CONFIG", "MKNOD",
    "LEASE", "AUDIT_WRITE", "AUDIT_CONTROL", "SETFCAP", "MAC_OVERRIDE", "MAC_ADMIN", "SYSLOG",
    "WAKE_ALARM", "BLOCK_SUSPEND", "AUDIT_READ"]


def own_capabilities(status_text):
    """The capabilities a process holds, by name, from its /proc/PID/status."""
    held = 0
    for line in status_text.splitlines():
        if line.startswith("CapEff:"):
            held = int(line.split()[1], 16)
    return [name for bit, name in enumerate(CAPABILITIES) if held >> bit & 1]


class Unsupported(ValueError):
    """A Pod that sets what no row of the table gives."""


def _volumes(pod, container, context):
    volumes = {volume["name"]: volume for volume in desired(pod).get("volumes", [])}
    flags = []
    for mount in container.get("volumeMounts", []):
        volume = volumes.get(mount.get("name"))
        if volume is None or set(volume) - {"name", "hostPath"} or mount.get("subPath"):
            raise Unsupported(f"volume mount {mount.get('name')} is not of a hostPath")
        mode = ":ro" if mount.get("readOnly") else ""
        flags += ["--volume", f"{volume['hostPath']['path']}:{mount['mountPath']}{mode}"]
    return flags


def _privileged(pod, container, context):
    # A privileged container keeps the node's cgroup namespace, as containerd and CRI-O run it,
    # and no seccomp filter; it holds every capability root has.
    flags = ["--cgroupns", "host", "--security-opt", "seccomp=unconfined"]
    for name in context["capabilities"]:
        flags += ["--cap-add", name]
    return flags


def _capabilities(pod, container, context):
    capabilities = container.get("securityContext", {}).get("capabilities", {})
    flags = []
    for name in capabilities.get("drop", []):
        flags += ["--cap-drop", name]
    for name in capabilities.get("add", []):
        flags += ["--cap-add", name]
    return flags


def _environment(pod, container, context):
    flags = []
    for variable in container.get("env", []):
        if set(variable) - {"name", "value"}:
            raise Unsupported(f"variable {variable.get('name')} is not a plain value")
        flags += ["--env", f"{variable['name']}={variable.get('value', '')}"]
    return flags


def _user(pod, container, context):
    security = container.get("securityContext", {})
    user = str(security["runAsUser"])
    return ["--user", user + (f":{security['runAsGroup']}" if "runAsGroup" in security else "")]


def desired(pod):
    """What the Pod asks for: its containers, volumes and the node's namespaces it shares."""
    return pod[DESIRED]


def security(container):
    return container.get("securityContext", {})


# Each row: where the field is ("pod" or "container"), its path as a reader of the Pod's JSON
# sees it, and the engine's flags for it, before the image. The command and its arguments come
# after the image; see `command_line`.
ROWS = [
    ("pod", "hostPID", lambda p, c, x: ["--pid", "host"] if desired(p).get("hostPID") else []),
    ("pod", "hostNetwork",
     lambda p, c, x: ["--network", "host" if desired(p).get("hostNetwork") else "none"]),
    ("pod", "hostIPC", lambda p, c, x: ["--ipc", "host"] if desired(p).get("hostIPC") else []),
    ("container", "volumeMounts", _volumes),
    ("container", "securityContext.privileged",
     lambda p, c, x: _privileged(p, c, x) if security(c).get("privileged") else []),
    ("container", "securityContext.capabilities", _capabilities),
    ("container", "securityContext.readOnlyRootFilesystem",
     lambda p, c, x: ["--read-only"] if security(c).get("readOnlyRootFilesystem") else []),
    ("container", "securityContext.runAsUser",
     lambda p, c, x: _user(p, c, x) if "runAsUser" in security(c) else []),
    ("container", "env", _environment),
    ("container", "workingDir",
     lambda p, c, x: ["--workdir", c["workingDir"]] if c.get("workingDir") else []),
    ("container", "stdin", lambda p, c, x: ["--interactive"] if c.get("stdin") else []),
    ("container", "tty", lambda p, c, x: ["--tty"] if c.get("tty") else []),
]

# What a runtime does nothing with, or this machine has no part in: scheduling, the API's own
# bookkeeping, and settings a kubelet keeps for itself. A Pod that sets anything else is refused.
IGNORED = {
    "pod": {"volumes", "containers", "restartPolicy", "terminationGracePeriodSeconds",
            "activeDeadlineSeconds", "dnsPolicy", "serviceAccountName", "nodeName",
            "automountServiceAccountToken", "tolerations"},
    "container": {"name", "image", "command", "args", "imagePullPolicy", "stdinOnce",
                  "terminationMessagePath", "terminationMessagePolicy", "securityContext"},
    "securityContext": {"runAsGroup", "runAsNonRoot"},
}


def _check_known(pod, container):
    read = {path.split(".")[0] for where, path, _ in ROWS if where == "pod"}
    for key in desired(pod).keys() - read - IGNORED["pod"]:
        raise Unsupported(f"the Pod sets spec.{key}, which no row gives")
    read = {path for where, path, _ in ROWS if where == "container"}
    for key in container.keys() - read - IGNORED["container"]:
        raise Unsupported(f"container {container.get('name')} sets {key}, which no row gives")
    for key in security(container).keys() - IGNORED["securityContext"]:
        if f"securityContext.{key}" not in read:
            raise Unsupported(f"container {container.get('name')} sets securityContext.{key}")


def command_line(pod, container, context):
    """The engine's arguments after `run`, for one container of the Pod. The container's
    command replaces the image's entry point and its args replace the image's CMD: given a
    command and no args, the image's CMD is not run either."""
    _check_known(pod, container)
    flags = []
    for _, _, flags_of in ROWS:
        flags += flags_of(pod, container, context)
    command, args = container.get("command", []), container.get("args", [])
    if command:
        return flags + ["--entrypoint", command[0], container["image"]] + command[1:] + args
    return flags + [container["image"]] + args
