#!/usr/bin/env node
// Validates a CycloneDX 1.5 bill of materials in JSON against the standard's schema, with the
// CycloneDX library's own strict validator.
//   node validate-sbom.mjs BOM.json
import { readFileSync } from "node:fs";
import { Spec, Validation } from "@cyclonedx/cyclonedx-library";

const validator = new Validation.JsonStrictValidator(Spec.Version.v1dot5);
const errors = await validator.validate(readFileSync(process.argv[2], "utf8"));
if (errors !== null) {
  console.error(JSON.stringify(errors, null, 2));
  process.exit(1);
}
