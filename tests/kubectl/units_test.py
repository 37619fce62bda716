"""The stand-in's two readers on their own: the protobuf reader on bytes made by hand, and the
kubelet's table on Pods, each a table of cases."""

import unittest

import kubelet
import protobuf


def key(number, wire):
    """A field's key as a varint: one byte below field 16, two from there."""
    tag = number << 3 | wire
    return bytes([tag]) if tag < 0x80 else bytes([tag & 0x7F | 0x80, tag >> 7])


def text(number, value):
    data = value if isinstance(value, bytes) else value.encode()
    return key(number, 2) + bytes([len(data)]) + data


def flag(number, value):
    return key(number, 0) + bytes([value])


def envelope(kind, raw):
    type_meta = text(1, "v1") + text(2, kind)
    return protobuf.MAGIC + text(1, type_meta) + key(2, 2) + bytes([len(raw)]) + raw


class ReadsProtobuf(unittest.TestCase):
    def test_reads_each_field_kind_or_refuses(self):
        container = text(1, "debugger") + text(3, "hog-into") + text(3, "--container") + \
            text(4, "x") + text(15, flag(2, 1)) + flag(16, 1) + flag(18, 0)
        volume = text(1, "host-root") + text(2, text(1, text(1, "/")))
        cases = [
            ("repeated strings, a message, bools and a 2-byte key",
             envelope("Pod", text(2, text(2, container))),
             {"apiVersion": "v1", "kind": "Pod",
              "spec": {"containers": [{"name": "debugger", "command": ["hog-into", "--container"],
                                       "args": ["x"], "securityContext": {"privileged": True},
                                       "stdin": True, "tty": False}]}}),
            ("an inline volume source and a map",
             envelope("Pod", text(1, text(1, "p") + text(11, text(1, "a") + text(2, "b"))) +
                      text(2, text(1, volume) + flag(12, 1))),
             {"apiVersion": "v1", "kind": "Pod",
              "metadata": {"name": "p", "labels": {"a": "b"}},
              "spec": {"volumes": [{"name": "host-root", "hostPath": {"path": "/"}}],
                       "hostPID": True}}),
            ("an unknown field left empty", envelope("Pod", text(2, text(30, ""))),
             {"apiVersion": "v1", "kind": "Pod", "spec": {}}),
        ]
        for name, body, wanted in cases:
            with self.subTest(name):
                self.assertEqual(protobuf.decode(body), wanted)
        refused = [
            ("no magic", b"k8s" + envelope("Pod", b"")[4:], "does not start"),
            ("an unknown kind", envelope("Secret", b""), "kind 'Secret'"),
            ("an unknown field that is set", envelope("Pod", text(2, text(9, "x"))),
             "PodSpec field 9 is set"),
            ("a string as a varint", envelope("Pod", text(2, flag(10, 1))), "not length-delimited"),
            ("a length past the end", envelope("Pod", key(2, 2) + b"\x05ab"), "past the end"),
            ("a varint past the end", envelope("Pod", text(2, key(11, 0) + b"\x80")), "past the end"),
        ]
        for name, body, said in refused:
            with self.subTest(name):
                with self.assertRaisesRegex(protobuf.Refused, said):
                    protobuf.decode(body)


def pod(container, **pod_fields):
    return {"spec": {"containers": [container], **pod_fields}}


IMAGE = "hogs-node:1"


class MapsAPodLikeAKubelet(unittest.TestCase):
    def test_gives_each_field_its_engine_flags(self):
        context = {"capabilities": ["KILL", "SYS_ADMIN"]}
        host_root = {"name": "host-root", "hostPath": {"path": "/"}}
        cases = [
            ("command replaces the entry point, and with no args the CMD too",
             pod({"image": IMAGE, "command": ["hog-into", "--container", "ID", "ramhog", "64"]}),
             ["--network", "none", "--entrypoint", "hog-into", IMAGE, "--container", "ID",
              "ramhog", "64"]),
            ("args alone replace the CMD, after the image's entry point",
             pod({"image": IMAGE, "args": ["--container", "ID", "ramhog", "64"]}),
             ["--network", "none", IMAGE, "--container", "ID", "ramhog", "64"]),
            ("command, then args",
             pod({"image": IMAGE, "command": ["hog-into", "--container", "ID"],
                  "args": ["ramhog", "64"]}),
             ["--network", "none", "--entrypoint", "hog-into", IMAGE, "--container", "ID",
              "ramhog", "64"]),
            ("neither: the image's own", pod({"image": IMAGE}), ["--network", "none", IMAGE]),
            ("kubectl debug node's sysadmin profile, on a terminal",
             pod({"image": IMAGE, "securityContext": {"privileged": True},
                  "volumeMounts": [{"name": "host-root", "mountPath": "/host"}],
                  "stdin": True, "tty": True},
                 hostPID=True, hostNetwork=True, hostIPC=True, volumes=[host_root],
                 tolerations=[{"operator": "Exists"}], restartPolicy="Never", nodeName="n"),
             ["--pid", "host", "--network", "host", "--ipc", "host", "--volume", "/:/host",
              "--cgroupns", "host", "--security-opt", "seccomp=unconfined", "--cap-add", "KILL",
              "--cap-add", "SYS_ADMIN", "--interactive", "--tty", IMAGE]),
            ("a locked-down container",
             pod({"image": IMAGE, "securityContext": {
                 "capabilities": {"drop": ["ALL"]}, "readOnlyRootFilesystem": True,
                 "runAsUser": 65532, "runAsGroup": 65532, "runAsNonRoot": True},
                 "env": [{"name": "A", "value": "b"}], "workingDir": "/w"}),
             ["--network", "none", "--cap-drop", "ALL", "--read-only", "--user", "65532:65532",
              "--env", "A=b", "--workdir", "/w", IMAGE]),
            ("a read-only host path",
             pod({"image": IMAGE, "volumeMounts": [{"name": "r", "mountPath": "/m",
                                                    "readOnly": True}]},
                 volumes=[{"name": "r", "hostPath": {"path": "/srv"}}]),
             ["--network", "none", "--volume", "/srv:/m:ro", IMAGE]),
        ]
        for name, given, wanted in cases:
            with self.subTest(name):
                self.assertEqual(kubelet.command_line(given, given["spec"]["containers"][0],
                                                      context), wanted)

    def test_refuses_what_no_row_gives(self):
        cases = [
            ("a Pod field", pod({"image": IMAGE}, shareProcessNamespace=True),
             "spec.shareProcessNamespace"),
            ("a container field", pod({"image": IMAGE, "resources": {}}), "sets resources"),
            ("a security field", pod({"image": IMAGE, "securityContext": {"procMount": "x"}}),
             "securityContext.procMount"),
            ("a volume not of a host path",
             pod({"image": IMAGE, "volumeMounts": [{"name": "v", "mountPath": "/v"}]},
                 volumes=[{"name": "v", "emptyDir": {}}]), "not of a hostPath"),
            ("an init container", pod({"image": IMAGE}, initContainers=[{"name": "i"}]),
             "spec.initContainers"),
        ]
        for name, given, said in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(kubelet.Unsupported, said):
                    kubelet.command_line(given, given["spec"]["containers"][0],
                                         {"capabilities": []})

    def test_reads_capabilities_by_name(self):
        self.assertEqual(kubelet.own_capabilities("CapEff:\t0000000000000021\n"),
                         ["CHOWN", "KILL"])


if __name__ == "__main__":
    unittest.main()
