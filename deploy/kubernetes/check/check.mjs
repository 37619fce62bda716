#!/usr/bin/env node
// Checks Kubernetes manifests offline against the API schema: every document must be a known
// kind whose fields have the right names, types and quantities. The schema's own validators let
// unknown fields through, so each object is watched while it is validated: a field that the
// validator never read is one the API does not know, such as a misspelled one.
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
  return problems;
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
