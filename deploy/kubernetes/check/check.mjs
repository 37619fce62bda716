#!/usr/bin/env node
// Checks Kubernetes manifests offline against the API schema: every document must be a known
// kind whose fields have the right names, types and quantities. The schema's own validators let
// unknown fields through, so each object is watched while it is validated: a field that the
// validator never read is one the API does not know, such as a misspelled one.
// Every Pod, and every Pod template, must also pass the `restricted` Pod Security Standard,
// which a namespace may enforce, and keep its root filesystem read-only.
//   node check.mjs MANIFEST.yaml...
import { readFileSync } from "node:fs";
import { parseAllDocuments } from "yaml";

// A copy of value in which every object records which of its fields were read.
function watched(value, path, objects) {
  if (value === null || typeof value !== "object") return value;
  if (Array.isArray(value)) return value.map((item, i) => watched(item, `${path}/${i}`, objects));
  const read = new Set();
  const copy = {};
  for (const [key, field] of Object.entries(value)) copy[key] = watched(field, `${path}/${key}`, objects);
  objects.push({ path, fields: Object.keys(value), read });
  return new Proxy(copy, {
    get(target, key, receiver) {
      if (typeof key === "string") read.add(key);
      return Reflect.get(target, key, receiver);
    },
  });
}

// The Pod a workload runs: the outermost object that lists containers, wherever the kind keeps
// it (a Pod itself, a Deployment's or a Job's template, a CronJob's Job's template).
function podOf(doc) {
  const queue = [doc];
  while (queue.length) {
    const object = queue.shift();
    if (Array.isArray(object?.containers)) return object;
    if (object !== null && typeof object === "object") queue.push(...Object.values(object));
  }
  return undefined;
}

const containersOf = (pod) => [
  ...(pod.initContainers ?? []),
  ...(pod.containers ?? []),
  ...(pod.ephemeralContainers ?? []),
];
// What a container sets, or else what its Pod sets for all its containers.
const inherited = (pod, container, field) =>
  container.securityContext?.[field] ?? pod.securityContext?.[field];
const seccompTypes = ["RuntimeDefault", "Localhost"];
const volumeTypes = ["configMap", "csi", "downwardAPI", "emptyDir", "ephemeral",
  "persistentVolumeClaim", "projected", "secret"];
const seLinuxTypes = [undefined, "", "container_t", "container_init_t", "container_kvm_t",
  "container_engine_t"];
const safeSysctls = ["kernel.shm_rmid_forced", "net.ipv4.ip_local_port_range",
  "net.ipv4.ip_unprivileged_port_start", "net.ipv4.tcp_syncookies", "net.ipv4.ping_group_range",
  "net.ipv4.ip_local_reserved_ports", "net.ipv4.tcp_keepalive_time", "net.ipv4.tcp_fin_timeout",
  "net.ipv4.tcp_keepalive_intvl", "net.ipv4.tcp_keepalive_probes"];

// The restricted profile's controls, by the names the standard gives them (the baseline's
// included), and this project's one addition. Each holds of a Pod, or of one container in
// it; a check returns what it found wrong, or nothing.
const podRules = [
  ["HostProcess", (p) => p.securityContext?.windowsOptions?.hostProcess && "hostProcess is set"],
  ["Host Namespaces", (p) => ["hostNetwork", "hostPID", "hostIPC"].filter((f) => p[f]).join(", ")],
  ["HostPath Volumes", (p) => (p.volumes ?? []).filter((v) => v.hostPath).map((v) => v.name)
    .join(", ")],
  ["Volume Types", (p) => (p.volumes ?? []).flatMap((v) => Object.keys(v))
    .filter((k) => k !== "name" && !volumeTypes.includes(k)).join(", ")],
  ["Sysctls", (p) => (p.securityContext?.sysctls ?? []).map((s) => s.name)
    .filter((n) => !safeSysctls.includes(n)).join(", ")],
];
const containerRules = [
  ["Privileged Containers", (p, c) => c.securityContext?.privileged && "privileged is set"],
  ["Capabilities", (p, c) =>
    (!(c.securityContext?.capabilities?.drop ?? []).includes("ALL") && "drop does not hold ALL") ||
    (c.securityContext?.capabilities?.add ?? []).filter((a) => a !== "NET_BIND_SERVICE")
      .join(", ")],
  ["Host Ports", (p, c) => (c.ports ?? []).some((port) => port.hostPort) && "a hostPort is set"],
  ["AppArmor", (p, c) => inherited(p, c, "appArmorProfile")?.type === "Unconfined" &&
    "appArmorProfile is Unconfined"],
  ["SELinux", (p, c) => {
    const options = inherited(p, c, "seLinuxOptions") ?? {};
    return (!seLinuxTypes.includes(options.type) || options.user || options.role) &&
      "seLinuxOptions sets a type, user or role that is not allowed";
  }],
  ["/proc Mount Type", (p, c) => (c.securityContext?.procMount ?? "Default") !== "Default" &&
    "procMount is not Default"],
  ["Seccomp", (p, c) => !seccompTypes.includes(inherited(p, c, "seccompProfile")?.type) &&
    "seccompProfile.type is not RuntimeDefault or Localhost"],
  ["Privilege Escalation", (p, c) => c.securityContext?.allowPrivilegeEscalation !== false &&
    "allowPrivilegeEscalation is not false"],
  ["Running as Non-root", (p, c) => inherited(p, c, "runAsNonRoot") !== true &&
    "runAsNonRoot is not true"],
  ["Running as Non-root user", (p, c) => inherited(p, c, "runAsUser") === 0 && "runAsUser is 0"],
  ["Read-only root filesystem", (p, c) => c.securityContext?.readOnlyRootFilesystem !== true &&
    "readOnlyRootFilesystem is not true"],
];

function restricted(doc) {
  const pod = podOf(doc);
  if (!pod) return [];
  const problems = [];
  for (const [name, rule] of podRules) {
    const found = rule(pod);
    if (found) problems.push(`${name}: ${found}`);
  }
  for (const container of containersOf(pod))
    for (const [name, rule] of containerRules) {
      const found = rule(pod, container);
      if (found) problems.push(`${name}: container ${container.name}: ${found}`);
    }
  return problems;
}

async function check(doc) {
  const { apiVersion, kind } = doc ?? {};
  if (typeof apiVersion !== "string" || typeof kind !== "string") return ["no apiVersion or kind"];
  let models;
  try {
    models = await import(`kubernetes-models/${apiVersion}`);
  } catch {
    return [`unknown apiVersion ${apiVersion}`];
  }
  const Model = models[kind];
  if (typeof Model !== "function") return [`unknown kind ${kind} in ${apiVersion}`];

  const objects = [];
  const problems = [];
  try {
    Model.prototype.validate.call(watched(doc, "", objects));
  } catch (error) {
    problems.push(error.message);
  }
  for (const { path, fields, read } of objects)
    for (const field of fields) if (!read.has(field)) problems.push(`unknown field ${path}/${field}`);
  return [...problems, ...restricted(doc)];
}

let failed = false;
for (const file of process.argv.slice(2)) {
  const docs = parseAllDocuments(readFileSync(file, "utf8"));
  for (const [i, doc] of docs.entries()) {
    const problems = doc.errors.length ? doc.errors.map((e) => e.message) : await check(doc.toJS());
    const what = `${file}: document ${i + 1}`;
    for (const problem of problems) console.error(`${what}: ${problem}`);
    failed ||= problems.length > 0;
  }
}
if (!process.argv[2]) {
  console.error("usage: check.mjs MANIFEST.yaml...");
  failed = true;
}
process.exit(failed ? 1 : 0);
