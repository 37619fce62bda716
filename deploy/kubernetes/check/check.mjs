#!/usr/bin/env node
// Checks Kubernetes manifests offline. Every object must be a known kind whose fields have the
// right names, types and quantities. The schema's own validators let unknown fields through, so
// each object is watched while it is validated: a field that the validator never read is one the
// API does not know, such as a misspelled one.
// Every Pod and Pod template, the items of a List among them, must then pass the `restricted`
// Pod Security Standard as Kubernetes' Pod Security admission evaluates its latest version.
// Where the same file makes the Pod's namespace with a `pod-security.kubernetes.io/enforce`
// label, the Pod must pass that level instead, and the check prints, on standard output, the
// lowest level the Pod meets and the label that admits it. Each control reads the fields the
// standard names, at pod level, at container level or both,
// for containers, init containers and ephemeral containers alike, and its annotations; the
// controls that hold only for Linux are not applied to a Pod that says it runs on Windows.
// This project's own rules for its recipes (a read-only root, no service account token) are
// reported apart, under "project:", and --standard-only leaves them out, to check other
// manifests against the standard alone.
//   node check.mjs [--standard-only] MANIFEST.yaml...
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

async function schemaProblems(object) {
  const { apiVersion, kind } = object ?? {};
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
    Model.prototype.validate.call(watched(object, "", objects));
  } catch (error) {
    problems.push(error.message);
  }
  for (const { path, fields, read } of objects)
    for (const field of fields) if (!read.has(field)) problems.push(`unknown field ${path}/${field}`);
  return problems;
}

// What a Pod, or a workload's Pod template, asks for: the part of it that lists its containers.
const fieldsOf = (object) =>
  object !== null && typeof object === "object"
    ? Object.values(object).find((part) => Array.isArray(part?.containers))
    : undefined;

// The Pod a workload runs, with its metadata: the outermost object whose fields list containers,
// wherever the kind keeps it (a Pod itself, a Deployment's or a Job's template, a CronJob's
// Job's template).
function podOf(object) {
  const queue = [object];
  while (queue.length) {
    const next = queue.shift();
    if (fieldsOf(next)) return next;
    if (next !== null && typeof next === "object") queue.push(...Object.values(next));
  }
  return undefined;
}

// Every container of a Pod, each with how a message names it.
const containersOf = (fields) => [
  ...(fields.initContainers ?? []).map((c) => ({ c, where: `init container ${c.name}` })),
  ...(fields.containers ?? []).map((c) => ({ c, where: `container ${c.name}` })),
  ...(fields.ephemeralContainers ?? []).map((c) => ({ c, where: `ephemeral container ${c.name}` })),
];

// The pod-level security context and each container's, as "where" and the context.
const contextsOf = (pod) => [
  { where: "pod", sc: pod.fields.securityContext ?? {} },
  ...pod.containers.map(({ c, where }) => ({ where, sc: c.securityContext ?? {} })),
];

const volumeTypes = ["configMap", "csi", "downwardAPI", "emptyDir", "ephemeral", "image",
  "persistentVolumeClaim", "projected", "secret"];
const seLinuxTypes = ["", "container_t", "container_init_t", "container_kvm_t",
  "container_engine_t"];
const profileTypes = ["RuntimeDefault", "Localhost"];
const safeSysctls = ["kernel.shm_rmid_forced", "net.ipv4.ip_local_port_range",
  "net.ipv4.tcp_syncookies", "net.ipv4.ping_group_range", "net.ipv4.ip_unprivileged_port_start",
  "net.ipv4.ip_local_reserved_ports", "net.ipv4.tcp_keepalive_time", "net.ipv4.tcp_fin_timeout",
  "net.ipv4.tcp_keepalive_intvl", "net.ipv4.tcp_keepalive_probes", "net.ipv4.tcp_rmem",
  "net.ipv4.tcp_wmem", "net.ipv4.tcp_slow_start_after_idle", "net.ipv4.tcp_notsent_lowat"];
const appArmorAnnotation = "container.apparmor.security.beta.kubernetes.io/";
const probes = ["livenessProbe", "readinessProbe", "startupProbe"];
const hooks = ["postStart", "preStop"];

// The standard's controls at the restricted level, by the names the standard gives them, the
// baseline's included, each with what it found wrong in a Pod. Where the restricted level holds
// a control tighter than the baseline does (volumes, capabilities, seccomp), the tighter form
// takes the baseline's place, as the admission does.
const controls = [
  ["HostProcess", (pod) => contextsOf(pod)
    .filter(({ sc }) => sc.windowsOptions?.hostProcess === true)
    .map(({ where }) => `${where} sets windowsOptions.hostProcess`)],
  ["Host Namespaces", (pod) => ["hostNetwork", "hostPID", "hostIPC"]
    .filter((field) => pod.fields[field] === true).map((field) => `pod sets ${field}`)],
  ["Privileged Containers", (pod) => pod.containers
    .filter(({ c }) => c.securityContext?.privileged === true)
    .map(({ where }) => `${where} is privileged`)],
  ["Capabilities", (pod) => pod.windows ? [] : pod.containers.flatMap(({ c, where }) => {
    const capabilities = c.securityContext?.capabilities;
    if (!capabilities) return [`${where} sets no capabilities`];
    return [
      ...((capabilities.drop ?? []).includes("ALL") ? [] : [`${where} does not drop ALL`]),
      ...(capabilities.add ?? []).filter((add) => add !== "NET_BIND_SERVICE")
        .map((add) => `${where} adds ${add}`),
    ];
  })],
  ["HostPath Volumes", (pod) => (pod.fields.volumes ?? []).filter((v) => v.hostPath)
    .map((v) => `volume ${v.name} is a hostPath`)],
  // A volume that names no type is an emptyDir by the time admission sees it: the API's
  // defaults make it one.
  ["Volume Types", (pod) => (pod.fields.volumes ?? [])
    .filter((v) => !volumeTypes.some((type) => v[type]) &&
      Object.keys(v).some((k) => k !== "name"))
    .map((v) => `volume ${v.name} is ${Object.keys(v).filter((k) => k !== "name").join(", ")}`)],
  ["Host Ports", (pod) => pod.containers.flatMap(({ c, where }) => (c.ports ?? [])
    .filter((port) => port.hostPort).map((port) => `${where} sets hostPort ${port.hostPort}`))],
  ["Host Probes / Lifecycle Hooks", (pod) => pod.containers.flatMap(({ c, where }) => [
    ...probes.map((name) => [name, c[name]]),
    ...hooks.map((name) => [`lifecycle.${name}`, c.lifecycle?.[name]]),
  ].flatMap(([name, handler]) => ["httpGet", "tcpSocket"]
    .filter((action) => handler?.[action]?.host)
    .map((action) => `${where} sets ${name}.${action}.host ${handler[action].host}`)))],
  ["AppArmor", (pod) => [
    ...contextsOf(pod).filter(({ sc }) => sc.appArmorProfile?.type !== undefined &&
      !profileTypes.includes(sc.appArmorProfile.type))
      .map(({ where, sc }) => `${where} sets appArmorProfile.type ${sc.appArmorProfile.type}`),
    ...Object.entries(pod.metadata?.annotations ?? {})
      .filter(([key, value]) => key.startsWith(appArmorAnnotation) && value !== "" &&
        value !== "runtime/default" && !String(value).startsWith("localhost/"))
      .map(([key, value]) => `annotation ${key} is ${value}`),
  ]],
  ["SELinux", (pod) => contextsOf(pod).flatMap(({ where, sc }) => {
    const options = sc.seLinuxOptions;
    if (!options) return [];
    return [
      ...(options.type === undefined || seLinuxTypes.includes(options.type) ? [] :
        [`${where} sets seLinuxOptions.type ${options.type}`]),
      ...["user", "role"].filter((field) => options[field])
        .map((field) => `${where} sets seLinuxOptions.${field} ${options[field]}`),
    ];
  })],
  ["/proc Mount Type", (pod) => pod.containers
    .filter(({ c }) => (c.securityContext?.procMount ?? "Default") !== "Default")
    .map(({ c, where }) => `${where} sets procMount ${c.securityContext.procMount}`)],
  ["Seccomp", (pod) => {
    if (pod.windows) return [];
    const podType = pod.fields.securityContext?.seccompProfile?.type;
    return [
      ...(podType === undefined || profileTypes.includes(podType) ? [] :
        [`pod sets seccompProfile.type ${podType}`]),
      ...pod.containers.flatMap(({ c, where }) => {
        const own = c.securityContext?.seccompProfile?.type;
        if (own === undefined)
          return podType === undefined ? [`${where} sets no seccompProfile.type, nor does the pod`] : [];
        return profileTypes.includes(own) ? [] : [`${where} sets seccompProfile.type ${own}`];
      }),
    ];
  }],
  ["Sysctls", (pod) => (pod.fields.securityContext?.sysctls ?? [])
    .filter((sysctl) => !safeSysctls.includes(sysctl.name))
    .map((sysctl) => `sysctl ${sysctl.name} is not a safe one`)],
  ["Privilege Escalation", (pod) => pod.windows ? [] : pod.containers
    .filter(({ c }) => c.securityContext?.allowPrivilegeEscalation !== false)
    .map(({ where }) => `${where} does not set allowPrivilegeEscalation: false`)],
  // In a user namespace of its own (hostUsers: false), root in the Pod is not root on the node.
  ["Running as Non-root", (pod) => pod.fields.hostUsers === false ? [] : [
    ...(pod.fields.securityContext?.runAsNonRoot === false ? ["pod sets runAsNonRoot: false"] : []),
    ...pod.containers
      .filter(({ c }) => (c.securityContext?.runAsNonRoot ??
        pod.fields.securityContext?.runAsNonRoot) !== true)
      .map(({ where }) => `${where} does not run with runAsNonRoot: true`),
  ]],
  ["Running as Non-root user", (pod) => pod.fields.hostUsers === false ? [] : contextsOf(pod)
    .filter(({ sc }) => sc.runAsUser === 0).map(({ where }) => `${where} sets runAsUser: 0`)],
];

// The baseline level: the controls it holds as the restricted level does, and its own looser
// forms of two others (capabilities within the runtime's default set, any seccomp profile but
// Unconfined). Volume types, privilege escalation and running as non-root are the restricted
// level's alone.
const baselineCapabilities = ["AUDIT_WRITE", "CHOWN", "DAC_OVERRIDE", "FOWNER", "FSETID", "KILL",
  "MKNOD", "NET_BIND_SERVICE", "SETFCAP", "SETGID", "SETPCAP", "SETUID", "SYS_CHROOT"];
const sameAtBaseline = ["HostProcess", "Host Namespaces", "Privileged Containers",
  "HostPath Volumes", "Host Ports", "Host Probes / Lifecycle Hooks", "AppArmor", "SELinux",
  "/proc Mount Type", "Sysctls"];
const baselineControls = [
  ...controls.filter(([name]) => sameAtBaseline.includes(name)),
  ["Capabilities", (pod) => pod.windows ? [] : pod.containers.flatMap(({ c, where }) =>
    (c.securityContext?.capabilities?.add ?? []).filter((add) => !baselineCapabilities.includes(add))
      .map((add) => `${where} adds ${add}`))],
  ["Seccomp", (pod) => pod.windows ? [] : contextsOf(pod)
    .filter(({ sc }) => sc.seccompProfile?.type === "Unconfined")
    .map(({ where }) => `${where} sets seccompProfile.type Unconfined`)],
];
const levels = { restricted: controls, baseline: baselineControls, privileged: [] };
const enforceLabel = "pod-security.kubernetes.io/enforce";

// This project's own rules for its recipes, beyond the standard.
const projectRules = [
  ["Read-only root filesystem", (pod) => pod.containers
    .filter(({ c }) => c.securityContext?.readOnlyRootFilesystem !== true)
    .map(({ where }) => `${where} does not set readOnlyRootFilesystem: true`)],
  ["Service account token", (pod) => pod.fields.automountServiceAccountToken === false ? [] :
    ["pod does not set automountServiceAccountToken: false"]],
];

// A Pod's problems at the level its namespace enforces: the restricted level, unless the same
// file makes the namespace the object names and labels it with another. Where that level is
// looser, notes says so, with the lowest level the Pod meets.
function podSecurityProblems(object, standardOnly, namespaces, notes) {
  const template = podOf(object);
  if (!template) return [];
  const pod = {
    metadata: template.metadata,
    fields: fieldsOf(template),
    containers: containersOf(fieldsOf(template)),
    windows: fieldsOf(template).os?.name === "windows",
  };
  const namespace = object.metadata?.namespace;
  const enforced = namespaces.get(namespace) ?? "restricted";
  const problems = [];
  const apply = (label, rules) => {
    for (const [name, rule] of rules)
      for (const found of rule(pod)) problems.push(`${label}: ${name}: ${found}`);
  };
  apply(enforced, levels[enforced] ?? controls);
  if (!standardOnly) apply("project", projectRules);
  const meets = ["restricted", "baseline", "privileged"]
    .find((level) => levels[level].every(([, rule]) => rule(pod).length === 0));
  if (enforced !== "restricted" && problems.length === 0)
    notes.push(`${meets}: admitted only in namespace ${namespace}, labelled ${enforceLabel}: ` +
      `${enforced}`);
  return problems;
}

// The Pod Security level each Namespace of a file enforces, by its name.
function namespacesOf(documents) {
  const namespaces = new Map();
  for (const document of documents) {
    const object = document.errors.length ? undefined : document.toJS();
    const level = object?.metadata?.labels?.[enforceLabel];
    if (object?.kind === "Namespace" && object.metadata?.name && level in levels)
      namespaces.set(object.metadata.name, level);
  }
  return namespaces;
}

// Each object of a document with how a message names it: the document itself, or each item of
// a List.
function objectsOf(document, name) {
  if (document?.kind === "List" && Array.isArray(document.items))
    return document.items.map((item, i) => ({ object: item, name: `${name} item ${i + 1}` }));
  return [{ object: document, name }];
}

const args = process.argv.slice(2);
const standardOnly = args[0] === "--standard-only";
const files = standardOnly ? args.slice(1) : args;
if (!files.length || files.some((file) => file.startsWith("--"))) {
  console.error("usage: check.mjs [--standard-only] MANIFEST.yaml...");
  process.exit(2);
}
let failed = false;
for (const file of files) {
  const documents = parseAllDocuments(readFileSync(file, "utf8"));
  const namespaces = namespacesOf(documents);
  for (const [i, document] of documents.entries()) {
    const report = (name, problems) => {
      for (const problem of problems) console.error(`${file}: ${name}: ${problem}`);
      failed ||= problems.length > 0;
    };
    if (document.errors.length) {
      report(`document ${i + 1}`, document.errors.map((e) => e.message));
      continue;
    }
    for (const { object, name } of objectsOf(document.toJS(), `document ${i + 1}`)) {
      const notes = [];
      report(name, [...await schemaProblems(object),
        ...podSecurityProblems(object, standardOnly, namespaces, notes)]);
      for (const note of notes) console.log(`${file}: ${name}: ${note}`);
    }
  }
}
process.exit(failed ? 1 : 0);
