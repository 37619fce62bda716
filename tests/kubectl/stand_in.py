"""A stand-in for a Kubernetes API server and one node's kubelet, on 127.0.0.1, for the real
kubectl to talk to: no cluster can run here.

    stand_in.py DIR ENGINE_DIR

It says each request and each engine command that fails on standard error, and answers what
kubectl asks of a cluster for the documents' lines and `kubectl hog`: the version, discovery, a
Node, Pods (get, list, watch), a Pod's log, create and delete, Deployments, StatefulSets and
DaemonSets (get), and access reviews. It starts with the Nodes, Pods and workloads in
DIR/cluster.json, writes its address to DIR/address once it listens, keeps every object kubectl
creates in DIR/created/, as JSON, numbered in order, and records every request in DIR/requests,
a JSON line each: its verb, path, namespace and the user it impersonates. kubectl sends core
objects as protobuf, which protobuf.py reads.

DIR/cluster.json may also script what a cluster does to the Pods created here, under "script":
"denied", rules [VERB, RESOURCE, SUBRESOURCE] that the user lacks (refused with 403, and so
answered by an access review); "create_late_s", a create stored at once and answered that much
later; "delete", "refused" (403, as an admission webhook refuses) or "hangs" (the Pod is marked
as being deleted and stays, as on a node that is gone); and "debug", which stands for the
engine: the container of each created Pod is simulated, Pending with "pull" as its image pull's
message if that is given, else running "runs_s" seconds (for ever without) and ending with
"exit", printing each [AT_S, TEXT] of "output" at its time, its log stream cut after
"cut_log_s" seconds if that is given; "debug_for" overrides those, by the ID of the container
that a debug Pod loads. A Pod's activeDeadlineSeconds ends it as a kubelet does, with the
reason DeadlineExceeded.

As the node's kubelet it runs each Pod created here with the engine whose command line
ENGINE_DIR holds (`command`, an argument a line, and `environment`), as kubelet.py maps it, and
reads the Pod's status and log back from the engine. Deleting the Pod stops its container as a
kubelet does: SIGTERM, then SIGKILL after the grace period, and removes it. It ends on SIGTERM,
removing every container it started."""

import json
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import kubelet
import protobuf

RESOURCES = [
    {"name": "pods", "singularName": "pod", "namespaced": True, "kind": "Pod",
     "verbs": ["create", "delete", "get", "list", "watch"], "shortNames": ["po"]},
    {"name": "pods/log", "singularName": "", "namespaced": True, "kind": "Pod", "verbs": ["get"]},
    {"name": "pods/attach", "singularName": "", "namespaced": True, "kind": "PodAttachOptions",
     "verbs": ["create", "get"]},
    {"name": "nodes", "singularName": "node", "namespaced": False, "kind": "Node",
     "verbs": ["get", "list"], "shortNames": ["no"]},
]
APPS = {"name": "apps", "versions": [{"groupVersion": "apps/v1", "version": "v1"}],
        "preferredVersion": {"groupVersion": "apps/v1", "version": "v1"}}
WORKLOADS = [
    {"name": "deployments", "singularName": "deployment", "namespaced": True,
     "kind": "Deployment", "verbs": ["get", "list"], "shortNames": ["deploy"]},
    {"name": "statefulsets", "singularName": "statefulset", "namespaced": True,
     "kind": "StatefulSet", "verbs": ["get", "list"], "shortNames": ["sts"]},
    {"name": "daemonsets", "singularName": "daemonset", "namespaced": True,
     "kind": "DaemonSet", "verbs": ["get", "list"], "shortNames": ["ds"]},
]
AUTHORIZATION = {"name": "authorization.k8s.io",
                 "versions": [{"groupVersion": "authorization.k8s.io/v1", "version": "v1"}],
                 "preferredVersion": {"groupVersion": "authorization.k8s.io/v1", "version": "v1"}}
REVIEWS = [{"name": "selfsubjectaccessreviews", "singularName": "", "namespaced": False,
            "kind": "SelfSubjectAccessReview", "verbs": ["create"]}]
# Simulated by the script: how a kubelet ends a Pod past its deadline, and what a load ended by
# SIGTERM gives.
DEADLINE = {"reason": "DeadlineExceeded",
            "message": "Pod was active on the node longer than the specified deadline"}
TERMINATED = 128 + signal.SIGTERM


class Engine:
    """The engine the kubelet runs containers with, as the engine suite started it."""

    def __init__(self, directory):
        directory = pathlib.Path(directory)
        self.command = self.environment = None
        if (directory / "command").exists():
            self.command = (directory / "command").read_text().split("\n")[:-1]
            lines = (directory / "environment").read_text().split("\n")[:-1]
            self.environment = dict(os.environ, **dict(line.split("=", 1) for line in lines))

    def run(self, *args, **more):
        if self.command is None:  # no engine: every Pod fails to start
            return subprocess.CompletedProcess(args, 1, "", "no engine runs Pods here")
        ran = subprocess.run(self.command + list(args), env=self.environment,
                             capture_output=True, text=True, **more)
        if ran.returncode != 0:
            print(f"engine {' '.join(args)}: status {ran.returncode}: {ran.stderr.strip()}",
                  file=sys.stderr, flush=True)
        return ran

    def popen(self, *args, **more):
        return subprocess.Popen(self.command + list(args), env=self.environment, **more)


class Cluster:
    def __init__(self, directory, engine):
        self.directory = pathlib.Path(directory)
        self.engine = engine
        self.lock = threading.Lock()
        seeded = json.loads((self.directory / "cluster.json").read_text())
        self.nodes = {node["metadata"]["name"]: node for node in seeded.get("nodes", [])}
        self.pods = {(pod["metadata"].get("namespace", "default"), pod["metadata"]["name"]): pod
                     for pod in seeded.get("pods", [])}
        self.containers = {}  # (namespace, name) -> the engine's container ID, for Pods run here
        self.workloads = seeded.get("workloads", [])
        self.script = seeded.get("script", {})
        self.simulated = {}  # (namespace, name) -> when its simulated container started
        self.deadlines = {}  # (namespace, name) -> when its deadline passed
        self.created = 0
        self.version = 1
        (self.directory / "created").mkdir(exist_ok=True)
        self.capabilities = kubelet.own_capabilities(pathlib.Path("/proc/self/status").read_text())

    def record(self, obj):
        with self.lock:
            self.created += 1
            name = f"{self.created:03d}-{obj['kind']}-{obj['metadata']['name']}.json"
        (self.directory / "created" / name).write_text(json.dumps(obj, indent=1) + "\n")

    def denies(self, verb, resource, subresource=""):
        return [verb, resource, subresource] in self.script.get("denied", [])

    def create_pod(self, namespace, pod):
        meta = pod.setdefault("metadata", {})
        meta.update(namespace=namespace, uid=f"uid-{namespace}-{meta['name']}",
                    creationTimestamp=time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()))
        self.record(pod)
        pod["status"] = {"phase": "Pending"}
        deadline_s = kubelet.desired(pod).get("activeDeadlineSeconds")
        if deadline_s:
            timer = threading.Timer(deadline_s, self.pass_deadline, (namespace, meta["name"]))
            timer.daemon = True
            timer.start()
        container = kubelet.desired(pod)["containers"][0]
        try:
            args = kubelet.command_line(pod, container, {"capabilities": self.capabilities})
        except kubelet.Unsupported as why:
            pod["status"] = {"phase": "Failed", "message": str(why)}
            with self.lock:
                self.pods[(namespace, meta["name"])] = pod
            return pod
        if "debug" in self.script:
            with self.lock:
                self.pods[(namespace, meta["name"])] = pod
                self.simulated[(namespace, meta["name"])] = time.monotonic()
            return pod
        name = f"k8s_{container['name']}_{meta['name']}_{namespace}"
        started = self.engine.run("run", "--detach", "--name", name, *args)
        with self.lock:
            self.pods[(namespace, meta["name"])] = pod
            if started.returncode == 0:
                self.containers[(namespace, meta["name"])] = started.stdout.strip()
            else:
                pod["status"] = {"phase": "Failed", "message": started.stderr.strip()}
        return pod

    def pass_deadline(self, namespace, name):
        """Ends a Pod at its deadline, as a kubelet does: its containers are stopped."""
        with self.lock:
            if (namespace, name) not in self.pods:
                return
            self.deadlines[(namespace, name)] = time.monotonic()
            container_id = self.containers.get((namespace, name))
        if container_id:
            self.engine.run("stop", "--time", "10", container_id)

    def debug_script(self, namespace, name):
        """What the script says of this debug Pod: "debug", with what "debug_for" says of the
        container it loads (its ID, its second argument) over it."""
        with self.lock:
            args = kubelet.desired(self.pods[(namespace, name)])["containers"][0].get("args", [])
        target = args[1] if len(args) > 1 else ""
        return dict(self.script["debug"], **self.script.get("debug_for", {}).get(target, {}))

    def simulated_state(self, namespace, name):
        """The simulated container's state, its time running, and its status once ended."""
        debug = self.debug_script(namespace, name)
        with self.lock:
            started = self.simulated[(namespace, name)]
            ended = self.deadlines.get((namespace, name))
        if "pull" in debug:
            return "pulling", 0, None
        running_s = (ended or time.monotonic()) - started
        if ended is not None:
            return "ended", running_s, TERMINATED
        if "runs_s" in debug and running_s >= debug["runs_s"]:
            return "ended", debug["runs_s"], debug.get("exit", 0)
        return "running", running_s, None

    def simulated_pod(self, namespace, name, pod):
        state, _, code = self.simulated_state(namespace, name)
        container = kubelet.desired(pod)["containers"][0]
        status = {"name": container["name"], "image": container["image"],
                  "containerID": "containerd://simulated-" + name, "restartCount": 0}
        if state == "pulling":
            status["state"] = {"waiting": {"reason": "ImagePullBackOff",
                                           "message": self.debug_script(namespace, name)["pull"]}}
            pod["status"] = {"phase": "Pending", "containerStatuses": [status]}
            return pod
        if state == "running":
            status["state"] = {"running": {"startedAt": pod["metadata"]["creationTimestamp"]}}
            pod["status"] = {"phase": "Running", "containerStatuses": [status]}
            return pod
        status["state"] = {"terminated": {"exitCode": code, "reason": "Completed" if code == 0
                                          else "Error"}}
        pod["status"] = {"phase": "Succeeded" if code == 0 else "Failed",
                         "containerStatuses": [status]}
        if (namespace, name) in self.deadlines:
            pod["status"].update(phase="Failed", **DEADLINE)
        return pod

    def pod(self, namespace, name):
        """The Pod, with its status read from the engine where it runs here."""
        with self.lock:
            pod = self.pods.get((namespace, name))
            container_id = self.containers.get((namespace, name))
            simulated = (namespace, name) in self.simulated
        if pod is not None and simulated:
            return self.simulated_pod(namespace, name, pod)
        if pod is None or container_id is None:
            return pod
        state = self.engine.run("inspect", "-f", "{{.State.Status}} {{.State.ExitCode}}",
                                container_id).stdout.split()
        container = kubelet.desired(pod)["containers"][0]
        status = {"name": container["name"], "image": container["image"],
                  "containerID": "docker://" + container_id, "ready": False, "restartCount": 0}
        if state and state[0] == "running":
            phase, status["state"], status["ready"] = "Running", {"running": {
                "startedAt": pod["metadata"]["creationTimestamp"]}}, True
        elif state and state[0] in ("exited", "stopped", "dead"):
            code = int(state[1])
            phase = "Succeeded" if code == 0 else "Failed"
            status["state"] = {"terminated": {"exitCode": code}}
        else:
            phase, status["state"] = "Pending", {"waiting": {"reason": "ContainerCreating"}}
        pod["status"] = {"phase": phase, "containerStatuses": [status]}
        with self.lock:
            if (namespace, name) in self.deadlines and phase != "Running":
                pod["status"].update(phase="Failed", **DEADLINE)
        return pod

    def delete_pod(self, namespace, name, grace_s):
        if self.script.get("delete") == "hangs":
            with self.lock:
                pod = self.pods.get((namespace, name))
                if pod is not None:
                    pod["metadata"].setdefault("deletionTimestamp", time.strftime(
                        "%Y-%m-%dT%H:%M:%SZ", time.gmtime()))
            return pod
        with self.lock:
            pod = self.pods.pop((namespace, name), None)
            self.simulated.pop((namespace, name), None)
            container_id = self.containers.pop((namespace, name), None)
        if container_id:
            self.engine.run("stop", "--time", str(grace_s), container_id)
            self.engine.run("rm", "--force", container_id)
        return pod

    def end(self):
        for container_id in list(self.containers.values()):
            self.engine.run("rm", "--force", container_id)


def status(code, reason, message):
    return {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
            "message": message, "reason": reason, "code": code}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    cluster = None

    def log_message(self, form, *args):
        pass

    def log_request(self, code="-", size="-"):
        print(f"{self.command} {self.path} {code}", file=sys.stderr, flush=True)

    def answer(self, code, obj):
        body = json.dumps(obj).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def stream(self, content_type):
        """Starts an answer that runs until the stand-in closes it."""
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length else b""
        if self.headers.get("Transfer-Encoding") == "chunked":  # as `create --raw` sends
            while size := int(self.rfile.readline().split(b";")[0], 16):
                data += self.rfile.read(size)
                self.rfile.readline()
            self.rfile.readline()
        if self.headers.get("Content-Type", "").startswith("application/vnd.kubernetes.protobuf"):
            return protobuf.decode(data)
        return json.loads(data or b"{}")

    def route(self):
        """The path's parts and its query; the request is recorded."""
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        parts = [part for part in url.path.split("/") if part]
        namespace = parts[3] if parts[:3] == ["api", "v1", "namespaces"] and len(parts) > 3 \
            else ""
        record = {"verb": self.command, "path": url.path, "namespace": namespace,
                  "as": self.headers.get("Impersonate-User", ""),
                  "groups": self.headers.get_all("Impersonate-Group") or []}
        with self.cluster.lock, open(self.cluster.directory / "requests", "a") as requests:
            requests.write(json.dumps(record) + "\n")
        return parts, query

    def refuse(self, verb, resource, subresource=""):
        """Answers 403 where the script denies the user this right; says whether it did."""
        if not self.cluster.denies(verb, resource, subresource):
            return False
        what = resource + (f"/{subresource}" if subresource else "")
        self.answer(403, status(403, "Forbidden", f'{what} is forbidden: User "user" cannot '
                                f'{verb} resource "{what}"'))
        return True

    def do_GET(self):
        parts, query = self.route()
        cluster = self.cluster
        if parts == ["version"]:
            return self.answer(200, {"major": "1", "minor": "32", "gitVersion": "v1.32.0"})
        if parts == ["api"]:
            return self.answer(200, {"kind": "APIVersions", "versions": ["v1"],
                                     "serverAddressByClientCIDRs": []})
        if parts == ["apis"]:
            return self.answer(200, {"kind": "APIGroupList", "apiVersion": "v1",
                                     "groups": [APPS, AUTHORIZATION]})
        if parts == ["apis", "apps", "v1"]:
            return self.answer(200, {"kind": "APIResourceList", "groupVersion": "apps/v1",
                                     "resources": WORKLOADS})
        if parts[:3] == ["apis", "apps", "v1"] and len(parts) == 7:
            found = [w for w in cluster.workloads if w["metadata"]["name"] == parts[6] and
                     w["metadata"].get("namespace", "default") == parts[4] and
                     w["kind"].lower() + "s" == parts[5]]
            if not found:
                return self.answer(404, status(404, "NotFound",
                                               f'{parts[5]}.apps "{parts[6]}" not found'))
            return self.answer(200, found[0])
        if parts == ["apis", "authorization.k8s.io", "v1"]:
            return self.answer(200, {"kind": "APIResourceList",
                                     "groupVersion": "authorization.k8s.io/v1",
                                     "resources": REVIEWS})
        if parts == ["api", "v1"]:
            return self.answer(200, {"kind": "APIResourceList", "groupVersion": "v1",
                                     "resources": RESOURCES})
        if parts[:3] == ["api", "v1", "nodes"] and len(parts) == 4:
            node = cluster.nodes.get(parts[3])
            if node is None:
                return self.answer(404, status(404, "NotFound", f'nodes "{parts[3]}" not found'))
            return self.answer(200, node)
        if parts[:3] == ["api", "v1", "namespaces"] and len(parts) == 4:
            with cluster.lock:
                known = parts[3] == "default" or any(key[0] == parts[3] for key in cluster.pods)
            if not known:
                return self.answer(404, status(404, "NotFound",
                                               f'namespaces "{parts[3]}" not found'))
            return self.answer(200, {"kind": "Namespace", "apiVersion": "v1",
                                     "metadata": {"name": parts[3]}})
        if parts[:3] == ["api", "v1", "namespaces"] and len(parts) >= 5 and parts[4] == "pods":
            namespace = parts[3]
            if len(parts) == 5:
                if self.refuse("watch" if query.get("watch") else "list", "pods"):
                    return None
                return self.pods(namespace, query)
            if self.refuse("get", "pods", "/".join(parts[6:])):
                return None
            pod = cluster.pod(namespace, parts[5])
            if pod is None:
                return self.answer(404, status(404, "NotFound", f'pods "{parts[5]}" not found'))
            if len(parts) == 6:
                return self.answer(200, pod)
            if parts[6:] == ["log"]:
                return self.log(namespace, parts[5], query)
        return self.answer(404, status(404, "NotFound", "the stand-in serves no " + self.path))

    def pods(self, namespace, query):
        """A list, or a watch, of the Pods that a field selector on the name or the phase and
        a selector of labels (KEY=VALUE, joined by commas) pick."""
        fields = dict(pair.split("=", 1) for pair in query.get("fieldSelector", "").split(",")
                      if pair)
        labels = dict(pair.split("=", 1) for pair in query.get("labelSelector", "").split(",")
                      if pair)
        with self.cluster.lock:
            names = [key[1] for key in self.cluster.pods if key[0] == namespace]
        pods = [self.cluster.pod(namespace, n) for n in names
                if fields.get("metadata.name", n) == n]
        pods = [pod for pod in pods if pod is not None and
                fields.get("status.phase", pod["status"].get("phase")) ==
                pod["status"].get("phase") and
                labels.items() <= pod["metadata"].get("labels", {}).items()]
        if query.get("watch") not in ("true", "1"):
            return self.answer(200, {"kind": "PodList", "apiVersion": "v1",
                                     "metadata": {"resourceVersion": "1"}, "items": pods})
        self.stream("application/json")
        seen = {}
        deadline = time.monotonic() + float(query.get("timeoutSeconds", 60))
        try:
            while time.monotonic() < deadline:
                for pod in pods:
                    text = json.dumps(pod["status"])
                    key = pod["metadata"]["name"]
                    if seen.get(key) != text:
                        event = "ADDED" if key not in seen else "MODIFIED"
                        seen[key] = text
                        self.wfile.write(json.dumps({"type": event, "object": pod}).encode() +
                                         b"\n")
                        self.wfile.flush()
                time.sleep(0.2)
                pods = [p for p in (self.cluster.pod(namespace, key) for key in seen) if p]
                if not pods:
                    return
        except (BrokenPipeError, ConnectionResetError):
            return

    def simulated_log(self, namespace, name, query):
        """The simulated container's output, each line at its time, followed while it runs
        unless the stream is cut."""
        debug = self.cluster.debug_script(namespace, name)
        began = time.monotonic()
        shown = 0
        self.stream("text/plain")
        try:
            while True:
                with self.cluster.lock:
                    known = (namespace, name) in self.cluster.simulated
                if not known:
                    return
                state, running_s, _ = self.cluster.simulated_state(namespace, name)
                output = [text for at_s, text in debug.get("output", []) if at_s <= running_s]
                for text in output[shown:]:
                    self.wfile.write(text.encode())
                    self.wfile.flush()
                shown = len(output)
                cut = "cut_log_s" in debug and time.monotonic() - began >= debug["cut_log_s"]
                if state != "running" or cut or query.get("follow") not in ("true", "1"):
                    return
                time.sleep(0.1)
        except (BrokenPipeError, ConnectionResetError):
            return

    def log(self, namespace, name, query):
        with self.cluster.lock:
            simulated = (namespace, name) in self.cluster.simulated
        if simulated:
            return self.simulated_log(namespace, name, query)
        with self.cluster.lock:
            container_id = self.cluster.containers.get((namespace, name))
        if container_id is None:
            return self.answer(400, status(400, "BadRequest", f"pod {name} runs nowhere here"))
        follow = ["--follow"] if query.get("follow") in ("true", "1") else []
        self.stream("text/plain")
        logs = self.cluster.engine.popen("logs", *follow, container_id,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            for chunk in iter(lambda: logs.stdout.read1(4096), b""):
                self.wfile.write(chunk)
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            logs.kill()
            logs.wait()

    def do_POST(self):
        parts, _ = self.route()
        try:
            sent = self.body()
        except (protobuf.Refused, ValueError) as why:
            return self.answer(400, status(400, "BadRequest", str(why)))
        if parts == ["apis", "authorization.k8s.io", "v1", "selfsubjectaccessreviews"]:
            asked = sent.get("spec", {}).get("resourceAttributes", {})
            allowed = not self.cluster.denies(asked.get("verb"), asked.get("resource"),
                                              asked.get("subresource", ""))
            return self.answer(201, dict(sent, status={"allowed": allowed}))
        if parts[:3] == ["api", "v1", "namespaces"] and parts[4:] == ["pods"]:
            if self.refuse("create", "pods"):
                return None
            created = self.cluster.create_pod(parts[3], sent)
            time.sleep(self.cluster.script.get("create_late_s", 0))
            return self.answer(201, created)
        return self.answer(404, status(404, "NotFound", "the stand-in serves no " + self.path))

    def do_DELETE(self):
        parts, _ = self.route()
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        if parts[:3] == ["api", "v1", "namespaces"] and len(parts) == 6 and parts[4] == "pods":
            if self.refuse("delete", "pods"):
                return None
            if self.cluster.script.get("delete") == "refused":
                return self.answer(403, status(403, "Forbidden", 'admission webhook "guard" '
                                               'denied the request: deletes are held'))
            pod = self.cluster.delete_pod(parts[3], parts[5], 30)
            if pod is None:
                return self.answer(404, status(404, "NotFound", f'pods "{parts[5]}" not found'))
            return self.answer(200, pod)
        return self.answer(404, status(404, "NotFound", "the stand-in serves no " + self.path))


def main():
    directory, engine_dir = sys.argv[1:3]
    Handler.cluster = Cluster(directory, Engine(engine_dir))
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True

    def end(*_):
        threading.Thread(target=server.shutdown).start()

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    address = pathlib.Path(directory) / "address"
    address.with_suffix(".new").write_text(f"127.0.0.1:{server.server_address[1]}\n")
    address.with_suffix(".new").rename(address)
    try:
        server.serve_forever()
    finally:
        Handler.cluster.end()


if __name__ == "__main__":
    main()
