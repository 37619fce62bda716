"""The real kubectl against the stand-in for the API (stand_in.py), whose kubelet runs each Pod
kubectl creates under the engine the engine suite started, as a kubelet would.

    kubectl_test.py refusals
    kubectl_test.py ENGINE      (docker or podman)

`refusals`: `kubectl hog` refuses each Pod it cannot load, with its reason and status 1, and
starts nothing. ENGINE: the documents' kubectl lines and `kubectl hog`, run as written, put the
load in exactly the groups of an application container that the engine runs, as 65532; the
plugin ends as the load does, 130 on Ctrl-C, and deletes its debug Pod.

It reads from the environment BUILD_DIR, ENGINES_DIR, HOGS_VERSION and DOC_LINES. Without
kubectl it says "Skipped:", but fails under CI (CI=true), where it must run."""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import kubelet

HERE = pathlib.Path(__file__).resolve().parent
BUILD_DIR = pathlib.Path(os.environ.get("BUILD_DIR", "build")).resolve()
ENGINES_DIR = pathlib.Path(os.environ.get("ENGINES_DIR", "engines"))
VERSION = os.environ.get("HOGS_VERSION", "0.1.0")
DOC_LINES = os.environ.get("DOC_LINES", "doc-lines")
NODE = "node-1"


def wait_for(done, deadline_s, what, said=lambda: ""):
    """Polls `done` until it gives something, or fails the test at the deadline with what
    `said` gives."""
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        value = done()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"{what} within {deadline_s} s\n{said()}")


def cluster(app_id, containers=("app", "sidecar"), phase="Running", os_name="linux",
            **pod_fields):
    """A Node and an application's Pod, whose container "app" is the engine's container app_id."""
    statuses = [{"name": name, "containerID": "containerd://" + (app_id if name == "app" else
                                                                 "%064x" % index)}
                for index, name in enumerate(containers)]
    pod = {"kind": "Pod", "apiVersion": "v1",
           "metadata": {"name": "app", "namespace": "default"},
           kubelet.DESIRED: {"nodeName": NODE,
                             "containers": [{"name": name, "image": "hogs"} for name in containers],
                             **pod_fields},
           "status": {"phase": phase, "containerStatuses": statuses}}
    node = {"kind": "Node", "apiVersion": "v1", "metadata": {"name": NODE},
            "status": {"nodeInfo": {"operatingSystem": os_name}}}
    return {"nodes": [node], "pods": [pod]}


class StandIn:
    """The stand-in on a free port, in a folder of this run's own, with kubectl pointed at it and
    this build's kubectl-hog first on PATH."""

    def __init__(self, seeded, engine_dir):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="stand-in-", dir=BUILD_DIR))
        (self.dir / "cluster.json").write_text(json.dumps(seeded))
        self.log = self.dir / "log"
        with open(self.log, "w") as log:
            self.process = subprocess.Popen([sys.executable, HERE / "stand_in.py", self.dir,
                                             engine_dir], stderr=log)
        address = wait_for(lambda: (self.dir / "address").exists() and
                           (self.dir / "address").read_text().strip(), 10,
                           "the stand-in never listened")
        (self.dir / "kubeconfig").write_text(json.dumps({
            "apiVersion": "v1", "kind": "Config",
            "clusters": [{"name": "stand-in", "cluster": {"server": f"http://{address}"}}],
            "users": [{"name": "user", "user": {}}],
            "contexts": [{"name": "stand-in", "context": {"cluster": "stand-in",
                                                          "user": "user",
                                                          "namespace": "default"}}],
            "current-context": "stand-in"}))
        self.environment = dict(os.environ, KUBECONFIG=str(self.dir / "kubeconfig"),
                                PATH=f"{BUILD_DIR}:{os.environ.get('PATH', '/usr/bin:/bin')}")

    def shell(self, line, **more):
        return subprocess.run(["sh", "-c", line], env=self.environment, capture_output=True,
                              text=True, **more)

    def start(self, line):
        """A line started in a session of its own, as a terminal's job: Ctrl-C reaches its
        whole process group."""
        return subprocess.Popen(["sh", "-c", "exec " + line], env=self.environment, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)

    def created(self):
        return [json.loads(path.read_text())
                for path in sorted((self.dir / "created").glob("*.json"))]

    def pods(self):
        listed = self.shell("kubectl get pods -o jsonpath='{.items[*].metadata.name}'")
        return listed.stdout.split()

    def said(self):
        """What the stand-in said of each request and each engine command that failed."""
        return self.log.read_text() if self.log.exists() else ""

    def close(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(30)
        shutil.rmtree(self.dir, ignore_errors=True)


def kubectl_missing():
    if shutil.which("kubectl"):
        return None
    return "kubectl is not installed here (it is no Debian package; see docs/testing.md)"


class Refusals(unittest.TestCase):
    """Each Pod kubectl hog cannot load, refused with status 1 and its reason; no Pod created."""

    def test_refuses_with_its_reason(self):
        app = "%064x" % 7
        cases = [
            ("a Pod that is not running", cluster(app, phase="Pending"), "-c app",
             "pod app is Pending, not Running"),
            ("a container not in the Pod", cluster(app), "-c other",
             "pod app has no container other, only app sidecar"),
            ("several containers and none named", cluster(app), "",
             r"pod app has several containers \(app sidecar\): name one with -c"),
            ("an init container", cluster(app, initContainers=[{"name": "setup",
                                                                "image": "hogs"}]),
             "-c setup", "container setup of pod app is an init or ephemeral container"),
            ("an ephemeral container",
             cluster(app, ephemeralContainers=[{"name": "debugger", "image": "hogs"}]),
             "-c debugger", "container debugger of pod app is an init or ephemeral container"),
            ("a node that is not Linux", cluster(app, containers=("app",), os_name="windows"),
             "", "node node-1 runs windows, not Linux"),
            ("a namespace that is not there", cluster(app), "-n elsewhere -c app",
             'namespaces "elsewhere" not found'),
        ]
        for name, seeded, options, said in cases:
            with self.subTest(name):
                stand_in = StandIn(seeded, ENGINES_DIR / "none")
                try:
                    refused = stand_in.shell(f"kubectl hog app {options} -- ramhog 64",
                                             timeout=60)
                    self.assertEqual(refused.returncode, 1, refused.stderr)
                    self.assertRegex(refused.stderr, said)
                    self.assertEqual(stand_in.created(), [])
                finally:
                    stand_in.close()


class Engine:
    def __init__(self, name):
        self.dir = ENGINES_DIR / name
        self.skipped = (self.dir / "skipped").read_text() if (self.dir / "skipped").exists() \
            else None
        if not self.skipped:
            self.command = (self.dir / "command").read_text().split("\n")[:-1]
            lines = (self.dir / "environment").read_text().split("\n")[:-1]
            self.environment = dict(os.environ, **dict(l.split("=", 1) for l in lines))

    def run(self, *args):
        ran = subprocess.run(self.command + list(args), env=self.environment,
                             capture_output=True, text=True, timeout=120)
        return ran.stdout.strip()


def proc(pid, name):
    try:
        return pathlib.Path(f"/proc/{pid}/{name}").read_text()
    except OSError:
        return ""


def loads_in(groups, program):
    """The PIDs of the loads in these groups: program, run as 65532 by hog-into."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit() or proc(entry.name, "comm").strip() != program:
            continue
        status = proc(entry.name, "status")
        parent = re.search(r"^PPid:\t(\d+)", status, re.M)
        if (re.search(r"^Uid:\t65532\t", status, re.M) and parent and
                proc(parent.group(1), "comm").strip() == "hog-into" and
                proc(entry.name, "cgroup") == groups):
            found.append(int(entry.name))
    return found


class Engines(unittest.TestCase):
    engine_name = None

    def setUp(self):
        self.engine = Engine(self.engine_name)
        if self.engine.skipped:
            self.skipTest(self.engine.skipped)
        name = f"hogs-kubectl-app-{os.getpid()}"
        self.engine.run("rm", "-f", name)
        self.app = self.engine.run("run", "-d", "--name", name, "--read-only", "--cap-drop",
                                   "ALL", "--memory", "128m", "--memory-swap", "128m",
                                   f"hogs:{VERSION}", "ramhog", "16")
        self.addCleanup(self.engine.run, "rm", "-f", self.app)
        pid = self.engine.run("inspect", "-f", "{{.State.Pid}}", self.app)
        self.groups = proc(pid, "cgroup")
        self.assertIn(self.app, self.groups)
        self.stand_in = StandIn(cluster(self.app), self.engine.dir)
        self.addCleanup(self.stand_in.close)

    def documented(self, block):
        lines = subprocess.run([DOC_LINES, block], capture_output=True, text=True, check=True)
        return lines.stdout.splitlines()

    def test_the_documents_kubectl_lines(self):
        node_line, id_line, debug_line = self.documented("hog-into-kubectl")
        node = self.stand_in.shell(node_line.replace("APP", "app")).stdout
        self.assertEqual(node, NODE + "\n")
        container = self.stand_in.shell(
            id_line.replace("APP", "app").replace("NAME", "app")).stdout
        self.assertEqual(container, "containerd://" + self.app + "\n")
        for terminal in (True, False):
            with self.subTest("with -it" if terminal else "without"):
                line = (debug_line.replace("NODE", node.strip())
                        .replace("CONTAINER_ID", container.strip())
                        .replace("REGISTRY/hogs-node:0.1.0", f"hogs-node:{VERSION}"))
                if not terminal:
                    line = line.replace(" -it ", " ")
                # Without a terminal kubectl falls back to the Pod's log and follows it: it is
                # ended once the Pod it sent has been checked.
                client = self.stand_in.start(line)
                try:
                    load = wait_for(lambda: loads_in(self.groups, "ramhog"), 60,
                                    "the debug Pod never loaded the application", self.stand_in.said)[0]
                    sent = kubelet.desired(self.stand_in.created()[-1])["containers"][0]
                    self.assertEqual(sent.get("stdin", False), terminal)
                    self.assertEqual(sent.get("tty", False), terminal)
                    debug = self.stand_in.created()[-1]["metadata"]["name"]
                    deleted = self.stand_in.shell(f"kubectl delete pod {debug}", timeout=60)
                    self.assertEqual(deleted.returncode, 0, deleted.stderr)
                    wait_for(lambda: not pathlib.Path(f"/proc/{load}").exists(), 30,
                             "the load outlived its debug Pod", self.stand_in.said)
                finally:
                    os.killpg(client.pid, signal.SIGKILL)
                    client.communicate()

    def test_kubectl_hog_ends_with_the_load_and_deletes_its_pod(self):
        line = self.documented("kubectl-hog")[0].replace("APP", "app").replace("NAME", "app")
        hog = self.stand_in.start(line)
        wait_for(lambda: loads_in(self.groups, "ramhog"), 60,
                 "kubectl hog never loaded the application", self.stand_in.said)
        self.engine.run("stop", "-t", "1", self.app)
        out, err = hog.communicate(timeout=60)
        self.assertEqual(hog.returncode, 128 + signal.SIGKILL, err)
        self.assertIn("ended, so its load is ended", out)
        self.assertEqual(self.stand_in.pods(), ["app"])

    def test_kubectl_hog_ends_the_load_on_ctrl_c(self):
        hog = self.stand_in.start("kubectl hog app -c app -- spinhog 10")
        load = wait_for(lambda: loads_in(self.groups, "spinhog"), 60,
                        "kubectl hog never loaded the application", self.stand_in.said)[0]
        os.killpg(hog.pid, signal.SIGINT)
        _, err = hog.communicate(timeout=60)
        self.assertEqual(hog.returncode, 128 + signal.SIGINT, err)
        wait_for(lambda: not pathlib.Path(f"/proc/{load}").exists(), 30,
                 "the load outlived Ctrl-C", lambda: err + self.stand_in.said())
        self.assertEqual(self.stand_in.pods(), ["app"])
        self.assertEqual(self.engine.run("inspect", "-f", "{{.State.Running}}", self.app), "true")


def main():
    which = sys.argv[1]
    missing = kubectl_missing()
    if missing:
        if os.environ.get("CI") == "true":
            print(f"kubectl_test: {missing}, and CI must run these", file=sys.stderr)
            return 1
        print(f"Skipped: {missing}")
        return 0
    if which == "refusals":
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Refusals)
    else:
        case = type(f"Under_{which}", (Engines,), {"engine_name": which})
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if result.skipped and result.wasSuccessful() and not result.testsRun - len(result.skipped):
        print(f"Skipped: {result.skipped[0][1]}")
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
