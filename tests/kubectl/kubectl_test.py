"""The real kubectl against the stand-in for the API (stand_in.py), whose kubelet runs each Pod
kubectl creates under the engine the engine suite started, as a kubelet would.

    kubectl_test.py scripted
    kubectl_test.py ENGINE      (docker or podman)

`scripted`: `kubectl hog` refuses each Pod it cannot load, with its reason and status 1, and
starts nothing; against a cluster whose debug Pods the stand-in scripts, it sends the Pod it
should, to the cluster and namespace it fixed at its start, follows a cut log stream to the
load's end, says why a debug Pod never started, ends at the Pod's deadline, and leaves no debug
Pod whatever signal comes at whatever step, or says how to delete it where the cluster refused.
ENGINE: the documents' kubectl lines and `kubectl hog`, run as written, put the load in exactly
the groups of an application container that the engine runs, as 65532; the plugin ends as the
load does, 130 on Ctrl-C, and deletes its debug Pod.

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
            state=None, metadata=None, script=None, **pod_fields):
    """A Node and an application's Pod, whose container "app" is the engine's container app_id,
    each container in the state given (running by default); and what the stand-in scripts."""
    state = state or {"running": {"startedAt": "2026-01-01T00:00:00Z"}}
    statuses = [{"name": name, "containerID": "containerd://" + (app_id if name == "app" else
                                                                 "%064x" % index),
                 "state": state}
                for index, name in enumerate(containers)]
    pod = {"kind": "Pod", "apiVersion": "v1",
           "metadata": {"name": "app", "namespace": "default", **(metadata or {})},
           kubelet.DESIRED: {"nodeName": NODE,
                             "containers": [{"name": name, "image": "hogs"} for name in containers],
                             **pod_fields},
           "status": {"phase": phase, "containerStatuses": statuses}}
    node = {"kind": "Node", "apiVersion": "v1", "metadata": {"name": NODE},
            "status": {"nodeInfo": {"operatingSystem": os_name}}}
    return {"nodes": [node], "pods": [pod], "script": script or {}}


class StandIn:
    """The stand-in on a free port, in a folder of this run's own, with kubectl pointed at it and
    this build's kubectl-hog first on PATH."""

    def __init__(self, seeded, engine_dir, name="stand-in", namespace="default"):
        self.name = name
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix=f"{name}-", dir=BUILD_DIR))
        (self.dir / "cluster.json").write_text(json.dumps(seeded))
        self.log = self.dir / "log"
        with open(self.log, "w") as log:
            self.process = subprocess.Popen([sys.executable, HERE / "stand_in.py", self.dir,
                                             engine_dir], stderr=log)
        address = wait_for(lambda: (self.dir / "address").exists() and
                           (self.dir / "address").read_text().strip(), 10,
                           "the stand-in never listened")
        self.entries = {"clusters": [{"name": name, "cluster": {"server": f"http://{address}"}}],
                        "users": [{"name": name + "-user", "user": {}}],
                        "contexts": [{"name": name, "context": {
                            "cluster": name, "user": name + "-user", "namespace": namespace}}]}
        self.environment = kubeconfig(self.dir / "kubeconfig", [self], name)

    def shell(self, line, **more):
        return subprocess.run(["sh", "-c", line], env=self.environment, capture_output=True,
                              text=True, **more)

    def start(self, line, environment=None):
        """A line started in a session of its own, as a terminal's job: Ctrl-C reaches its
        whole process group."""
        return subprocess.Popen(["sh", "-c", "exec " + line], env=environment or self.environment,
                                text=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)

    def created(self):
        return [json.loads(path.read_text())
                for path in sorted((self.dir / "created").glob("*.json"))]

    def requests(self):
        """Every request this stand-in was sent, in order."""
        path = self.dir / "requests"
        return [json.loads(line) for line in path.read_text().splitlines()] \
            if path.exists() else []

    def pods(self, namespace="default"):
        listed = self.shell(f"kubectl get pods -n {namespace} "
                            "-o jsonpath='{.items[*].metadata.name}'")
        return listed.stdout.split()

    def said(self):
        """What the stand-in said of each request and each engine command that failed."""
        return self.log.read_text() if self.log.exists() else ""

    def close(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(30)
        shutil.rmtree(self.dir, ignore_errors=True)


def kubeconfig(path, stand_ins, current):
    """A kubeconfig at path with a context for each stand-in, and an environment that names it
    with this build's kubectl-hog first on PATH."""
    config = {"apiVersion": "v1", "kind": "Config", "current-context": current,
              "clusters": [], "users": [], "contexts": []}
    for stand_in in stand_ins:
        for key, entries in stand_in.entries.items():
            config[key] += entries
    path.write_text(json.dumps(config))
    return dict(os.environ, KUBECONFIG=str(path),
                PATH=f"{BUILD_DIR}:{os.environ.get('PATH', '/usr/bin:/bin')}")


def kubectl_missing():
    if shutil.which("kubectl"):
        return None
    return "kubectl is not installed here (scripts/install-deps installs one; see docs/testing.md)"


APP = "%064x" % 7
CRASHING = {"waiting": {"reason": "CrashLoopBackOff", "message": "back-off 5m0s"}}
ENDED = {"terminated": {"reason": "Completed", "exitCode": 0}}
SIDECAR = {"name": "proxy", "image": "hogs", "restartPolicy": "Always"}


class Refusals(unittest.TestCase):
    """Each Pod kubectl hog cannot load, and each command line it cannot take, refused with its
    reason and status; no Pod created."""

    def test_refuses_with_its_reason(self):
        cases = [
            ("a Pod that is not running", cluster(APP, phase="Pending"), "-c app", 1,
             "pod app is Pending, not Running"),
            ("a Pod being deleted",
             cluster(APP, metadata={"deletionTimestamp": "2026-01-01T00:00:00Z"}), "-c app", 1,
             "pod app is being deleted"),
            ("a container that keeps crashing", cluster(APP, state=CRASHING), "-c app", 1,
             r"container app of pod app is not running \(CrashLoopBackOff\)"),
            ("a container that has ended", cluster(APP, state=ENDED), "-c app", 1,
             r"container app of pod app is not running \(Completed\)"),
            ("a container not in the Pod", cluster(APP), "-c other", 1,
             "pod app has no container other, only app sidecar"),
            ("several containers and none named", cluster(APP), "", 1,
             r"pod app has several containers \(app sidecar\): name one with -c"),
            ("an init container", cluster(APP, initContainers=[{"name": "setup",
                                                                "image": "hogs"}]),
             "-c setup", 1, "container setup of pod app is an init or ephemeral container"),
            ("an ephemeral container",
             cluster(APP, ephemeralContainers=[{"name": "debugger", "image": "hogs"}]),
             "-c debugger", 1, "container debugger of pod app is an init or ephemeral container"),
            ("a node that is not Linux", cluster(APP, containers=("app",), os_name="windows"),
             "", 1, "node node-1 runs windows, not Linux"),
            ("a namespace that is not there", cluster(APP), "-n elsewhere -c app", 1,
             'namespaces "elsewhere" not found'),
            ("no right to read logs", cluster(APP, script={"denied": [["get", "pods", "log"]]}),
             "-c app", 1, "you may not get pods/log in namespace default, where the debug Pod"),
            ("no right to delete", cluster(APP, script={"denied": [["delete", "pods", ""]]}),
             "--debug-namespace=tools -c app", 1, "you may not delete pods in namespace tools"),
            ("two targets", cluster(APP), "app -c app deploy/app", 2,
             "one target only, not app and deploy/app"),
            ("another kind of object", cluster(APP), "svc/app -c app", 2,
             "svc/app is not a Pod, Deployment, StatefulSet or DaemonSet"),
            ("a workload that selects by expressions", dict(cluster(APP), workloads=[
                {"kind": "Deployment", "apiVersion": "apps/v1", "metadata": {"name": "web"},
                 kubelet.DESIRED: {"selector": {"matchExpressions": [
                     {"key": "app", "operator": "In", "values": ["web"]}]}}}]),
             "deploy/web", 1, "deploy/web selects its Pods by expressions: name them with -l"),
            ("an option it does not know", cluster(APP), "-c app --bogus=1", 2,
             "unknown option --bogus"),
            ("an empty value", cluster(APP), "-c ''", 2, "-c needs a value"),
            ("a duration without a unit", cluster(APP), "-c app --for 10", 2,
             "--for takes a duration such as 90s, 2m or 1h30m, not '10'"),
        ]
        for name, seeded, options, code, said in cases:
            with self.subTest(name):
                stand_in = StandIn(seeded, ENGINES_DIR / "none")
                try:
                    target = "" if "/" in options else "app "
                    refused = stand_in.shell(f"kubectl hog {target}{options} -- ramhog 64",
                                             timeout=60)
                    self.assertEqual(refused.returncode, code, refused.stderr)
                    self.assertRegex(refused.stderr, said)
                    self.assertEqual(stand_in.created(), [])
                finally:
                    stand_in.close()

    def test_help_and_version(self):
        stand_in = StandIn(cluster(APP), ENGINES_DIR / "none")
        self.addCleanup(stand_in.close)
        helped = stand_in.shell("kubectl hog --help")
        self.assertEqual(helped.returncode, 0, helped.stderr)
        for option in ("--container", "--namespace", "--debug-namespace", "--image", "--for",
                       "--pod-running-timeout", "--context", "--kubeconfig", "--as-group",
                       "(default: 1h)", "Examples:"):
            self.assertIn(option, helped.stdout)
        version = stand_in.shell("kubectl hog --version")
        self.assertEqual(version.stdout, f"kubectl-hog {VERSION}\n")


def end_group(started):
    """Kills a line started in a session of its own, with all it started, if it runs on."""
    if started.poll() is None:
        os.killpg(started.pid, signal.SIGKILL)
        started.communicate()


def debug_pods(stand_in):
    return [pod for pod in stand_in.created() if pod["metadata"]["name"] != "app"]


class Scripted(unittest.TestCase):
    """kubectl hog against a cluster whose debug Pods the stand-in scripts."""

    def stand_in(self, seeded, **more):
        stand_in = StandIn(seeded, ENGINES_DIR / "none", **more)
        self.addCleanup(stand_in.close)
        return stand_in

    def test_sends_the_debug_pod_for_the_container_chosen(self):
        quick = {"debug": {"runs_s": 0}}
        sidecar_status = [{"name": "proxy", "containerID": "containerd://proxy-id",
                           "state": {"running": {"startedAt": "2026-01-01T00:00:00Z"}}}]
        cases = [
            ("a container named, as pod/NAME, and options as --option=VALUE",
             cluster(APP, script=quick),
             "pod/app --container=app --namespace=default --image=registry.example/hogs-node:1",
             "containerd://" + APP, "registry.example/hogs-node:1"),
            ("the Pod's default container", cluster(APP, script=quick, metadata={"annotations": {
                "kubectl.kubernetes.io/default-container": "sidecar"}}),
             "app", "containerd://%064x" % 1, f"hogs-node:{VERSION}"),
            ("one app container beside a native sidecar",
             cluster(APP, containers=("app",), script=quick, initContainers=[SIDECAR]),
             "app", "containerd://" + APP, f"hogs-node:{VERSION}"),
            ("a native sidecar named", cluster(APP, containers=("app",), script=quick,
                                               initContainers=[SIDECAR]),
             "app -c proxy", "containerd://proxy-id", f"hogs-node:{VERSION}"),
            ("a label and an annotation named as the Pod's fields",
             cluster(APP, script=quick, metadata={"labels": {"nodeName": "node-2"},
                                                  "annotations": {"containers": "x"}}),
             "app -c app", "containerd://" + APP, f"hogs-node:{VERSION}"),
        ]
        for name, seeded, options, container_id, image in cases:
            with self.subTest(name):
                if "proxy" in options:
                    seeded["pods"][0]["status"]["initContainerStatuses"] = sidecar_status
                stand_in = StandIn(seeded, ENGINES_DIR / "none")
                try:
                    hog = stand_in.shell(f"kubectl hog {options} -- ramhog 64", timeout=60)
                    self.assertEqual(hog.returncode, 0, hog.stderr + stand_in.said())
                    sent, = debug_pods(stand_in)
                    wanted = kubelet.desired(sent)
                    self.assertEqual(wanted["nodeName"], NODE)
                    self.assertEqual(wanted["activeDeadlineSeconds"], 3600)
                    container, = wanted["containers"]
                    self.assertEqual(container["image"], image)
                    self.assertEqual(container["args"],
                                     ["--container", container_id, "ramhog", "64"])
                    self.assertIn(sent["metadata"]["name"], hog.stderr)
                    self.assertEqual(sent["metadata"]["labels"]["app.kubernetes.io/managed-by"],
                                     "kubectl-hog")
                    self.assertEqual(stand_in.pods(), ["app"])
                finally:
                    stand_in.close()

    def test_the_debug_pod_in_its_ways_of_ending(self):
        output = [[0, "one\n"], [1.5, "two\n"], [3, "three\n"]]
        pull = 'Back-off pulling image "hogs-node:0.1.0"'
        cases = [
            # name, script, options, status, standard output, what standard error says, pods left
            ("a log stream cut while the load runs",
             {"debug": {"runs_s": 4, "exit": 3, "cut_log_s": 1, "output": output}}, "", 3,
             "one\ntwo\nthree\n", "loading container app of pod app from debug Pod", 0),
            ("an image that cannot be pulled", {"debug": {"pull": pull}},
             "--pod-running-timeout 3s", 1, "",
             r"did not start within 3s: ImagePullBackOff: Back-off pulling image", 0),
            ("a load ended at its deadline", {"debug": {"output": output[:1]}}, "--for=3s", 0,
             "one\n", "the load ran its 3s and is ended", 0),
            ("a delete refused", {"delete": "refused", "debug": {"runs_s": 0}}, "", 1, "",
             r"could not delete the debug Pod (hog-\w+) \(context stand-in, namespace default\)"
             r"(.|\n)*kubectl '--context=stand-in' '--cluster=stand-in' '--user=stand-in-user'"
             r" --namespace='default' delete pod \1", 1),
        ]
        for name, script, options, code, out, said, left in cases:
            with self.subTest(name):
                stand_in = StandIn(cluster(APP, script=script), ENGINES_DIR / "none")
                try:
                    hog = stand_in.shell(f"kubectl hog app -c app {options} -- ramhog 64",
                                         timeout=90)
                    self.assertEqual(hog.returncode, code, hog.stderr + stand_in.said())
                    self.assertEqual(hog.stdout, out)
                    self.assertRegex(hog.stderr, said)
                    self.assertLessEqual(len(hog.stderr.splitlines()), 5, hog.stderr)
                    self.assertEqual(len(stand_in.pods()), 1 + left)
                    if "--for" in options:
                        sent, = debug_pods(stand_in)
                        self.assertEqual(kubelet.desired(sent)["activeDeadlineSeconds"], 3)
                finally:
                    stand_in.close()

    def test_a_signal_at_each_step_leaves_no_debug_pod(self):
        running = {"debug": {"output": [[0, "running\n"]]}}
        cases = [
            # the signal, to the whole process group; the script; when it is sent
            (signal.SIGTERM, dict(running, create_late_s=3), "created"),
            (signal.SIGINT, dict(running, create_late_s=3), "created"),
            (signal.SIGHUP, dict(running, create_late_s=3), "created"),
            (signal.SIGTERM, {"debug": {"pull": "pulling"}}, "created"),
            (signal.SIGTERM, running, "running"),
            (signal.SIGINT, running, "running"),
        ]
        for sent, script, when in cases:
            with self.subTest(f"{sent.name} once the Pod is {when}, "
                              f"{'answered late' if 'create_late_s' in script else ''}"):
                stand_in = StandIn(cluster(APP, script=script), ENGINES_DIR / "none")
                try:
                    hog = stand_in.start("kubectl hog app -c app -- ramhog 64")
                    if when == "running":
                        wait_for(lambda: hog.stdout.readline(), 30, "the load never ran")
                    else:
                        wait_for(lambda: debug_pods(stand_in), 30, "no debug Pod was created")
                    os.killpg(hog.pid, sent)
                    _, err = hog.communicate(timeout=60)
                    self.assertEqual(hog.returncode, 128 + sent, err)
                    self.assertEqual(stand_in.pods(), ["app"], err + stand_in.said())
                finally:
                    end_group(hog)
                    stand_in.close()

    def test_loads_every_pod_of_a_workload_and_ends_them_together(self):
        forever = {"debug": {"output": [[0, "running\n"]]}}
        one_fails = dict(forever, debug_for={"containerd://" + "%064x" % 1: {
            "runs_s": 1, "exit": 4}})
        cases = [
            # what is loaded, the script, Ctrl-C or not, the status
            ("deploy/web", one_fails, False, 4),
            ("-l app=web", one_fails, False, 4),
            ("sts/web", forever, True, 130),
        ]
        for target, script, interrupted, code in cases:
            with self.subTest(target):
                seeded = cluster(APP, containers=("app",), script=script)
                template = seeded["pods"].pop()
                for index in range(3):
                    pod = json.loads(json.dumps(template))
                    pod["metadata"].update(name=f"web-{index}", labels={"app": "web"})
                    pod["status"]["containerStatuses"][0]["containerID"] = \
                        "containerd://%064x" % index
                    seeded["pods"].append(pod)
                seeded["pods"].append(dict(template, metadata={"name": "other"}))
                seeded["workloads"] = [
                    {"kind": kind, "apiVersion": "apps/v1", "metadata": {"name": "web"},
                     kubelet.DESIRED: {"selector": {"matchLabels": {"app": "web"}}}}
                    for kind in ("Deployment", "StatefulSet")]
                stand_in = StandIn(seeded, ENGINES_DIR / "none")
                try:
                    hog = stand_in.start(f"kubectl hog {target} -- ramhog 64")
                    if interrupted:
                        wait_for(lambda: len(stand_in.pods()) == 7, 30,
                                 "the three debug Pods were never made")
                        os.killpg(hog.pid, signal.SIGINT)
                    _, err = hog.communicate(timeout=90)
                    self.assertEqual(hog.returncode, code, err + stand_in.said())
                    loaded = sorted(kubelet.desired(pod)["containers"][0]["args"][1]
                                    for pod in debug_pods(stand_in))
                    self.assertEqual(loaded, ["containerd://%064x" % i for i in range(3)])
                    for index in range(3):
                        self.assertIn(f"container app of pod web-{index} from debug Pod", err)
                        self.assertRegex(err, f"the load in pod web-{index} (is )?ended")
                    self.assertEqual(sorted(stand_in.pods()),
                                     ["other", "web-0", "web-1", "web-2"], err)
                finally:
                    end_group(hog)
                    stand_in.close()

    def test_stays_in_the_context_and_namespaces_it_fixed(self):
        seeded = cluster(APP, script={"debug": {"output": [[0, "running\n"]]}})
        first = self.stand_in(seeded, name="first")
        second = self.stand_in(seeded, name="second", namespace="tools")
        environment = kubeconfig(first.dir / "both", [first, second], "first")
        # The context switched elsewhere while the load runs: Ctrl-C still deletes the Pod in
        # the first cluster, and nothing reaches the second.
        hog = first.start("kubectl hog app -c app -- ramhog 64", environment)
        wait_for(lambda: hog.stdout.readline(), 30, "the load never ran")
        switched = subprocess.run(["kubectl", "config", "use-context", "second"],
                                  env=environment, capture_output=True, text=True)
        self.assertEqual(switched.returncode, 0, switched.stderr)
        os.killpg(hog.pid, signal.SIGINT)
        _, err = hog.communicate(timeout=60)
        self.assertEqual(hog.returncode, 130, err)
        self.assertEqual(first.pods(), ["app"], err)
        self.assertEqual(second.requests(), [])
        # kubectl's own connection flags, each as --flag=VALUE, reach every request: the
        # application's namespace from -n, the debug Pod's from the context named.
        short = cluster(APP, script={"debug": {"runs_s": 0}})
        short["pods"][0]["metadata"]["namespace"] = "shop"
        third = self.stand_in(short, name="third", namespace="tools")
        environment = kubeconfig(first.dir / "three", [first, third], "first")
        before = len(first.requests())
        hog = subprocess.run(
            ["kubectl", "hog", "--context=third", "--namespace=shop", "pod/app", "-c", "app",
             "--as=jane", "--as-group=ops", "--request-timeout=20s", "-v=0", "--", "ramhog",
             "64"], env=environment, capture_output=True, text=True, timeout=60)
        self.assertEqual(hog.returncode, 0, hog.stderr + third.said())
        self.assertEqual(len(first.requests()), before)
        requests = third.requests()
        self.assertTrue(requests)
        for request in requests:
            self.assertEqual((request["as"], request["groups"]), ("jane", ["ops"]), request)
            self.assertIn(request["namespace"], ("", "shop", "tools"), request)
        created = [r for r in requests if r["verb"] == "POST" and r["path"].endswith("/pods")]
        self.assertEqual([r["namespace"] for r in created], ["tools"])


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


    def test_kubectl_hog_ends_the_load_at_its_deadline(self):
        hog = self.stand_in.start("kubectl hog app -c app --for 3s -- spinhog 10")
        load = wait_for(lambda: loads_in(self.groups, "spinhog"), 60,
                        "kubectl hog never loaded the application", self.stand_in.said)[0]
        _, err = hog.communicate(timeout=60)
        self.assertEqual(hog.returncode, 0, err)
        self.assertIn("the load ran its 3s and is ended", err)
        self.assertFalse(pathlib.Path(f"/proc/{load}").exists())
        self.assertEqual(self.stand_in.pods(), ["app"])


def main():
    which = sys.argv[1]
    missing = kubectl_missing()
    if missing:
        if os.environ.get("CI") == "true":
            print(f"kubectl_test: {missing}, and CI must run these", file=sys.stderr)
            return 1
        print(f"Skipped: {missing}")
        return 0
    if which == "scripted":
        suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case)
                                   for case in (Refusals, Scripted))
    else:
        case = type(f"Under_{which}", (Engines,), {"engine_name": which})
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if result.skipped and result.wasSuccessful() and not result.testsRun - len(result.skipped):
        print(f"Skipped: {result.skipped[0][1]}")
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
