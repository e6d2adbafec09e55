// The same measurements as orv_bench_jsonschema, with ajv (draft-04, all errors reported):
//   node ajv_bench.js <schema.json> <valid.json> <invalid.json> <milliseconds>
"use strict";
const fs = require("fs");
const Ajv = require("ajv-draft-04");

const [schemaPath, validPath, invalidPath, msText] = process.argv.slice(2);
const ms = Number(msText);
const ajv = new Ajv({allErrors: true, strict: false});
// The lint command's two formats, as the configuration linter defines them.
ajv.addFormat("path", (v) => {
  if (v === "") return true;
  try { fs.statSync(v); return true; } catch (e) { return false; }
});
ajv.addFormat("host-no-port", (v) => {
  if (v === "") return true;
  const last = v.lastIndexOf(":");
  if (last < 0) return true;
  if (v.startsWith("[")) {
    const end = v.indexOf("]");
    return end >= 0 && (end + 1 === v.length || (end + 1 === last && last === v.length - 1));
  }
  return !v.slice(0, last).includes(":") && last === v.length - 1;
});
const validate = ajv.compile(JSON.parse(fs.readFileSync(schemaPath, "utf8")));
const validText = fs.readFileSync(validPath, "utf8");
const invalidText = fs.readFileSync(invalidPath, "utf8");
const valid = JSON.parse(validText);
const invalid = JSON.parse(invalidText);

// CPU time of the process in ns (user and system), as the C++ side measures it.
const cpuNanos = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) * 1000;
};
function time(op) {
  let calls = 0;
  let sink = 0;
  const start = cpuNanos();
  const until = start + ms * 1e6;
  let now = start;
  while (now < until) {
    for (let i = 0; i < 64; i++) sink += op();
    calls += 64;
    now = cpuNanos();
  }
  if (sink === 42) console.log("");
  return (now - start) / calls;
}
const errorsOf = (doc) => (validate(doc) ? 0 : validate.errors.length);
if (errorsOf(valid) !== 0 || errorsOf(invalid) === 0) {
  console.error("unexpected results", validate.errors);
  process.exit(1);
}
console.log(`errors_in_invalid ${errorsOf(invalid)}`);
console.log(`validate_valid ${time(() => errorsOf(valid)).toFixed(1)}`);
console.log(`validate_invalid ${time(() => errorsOf(invalid)).toFixed(1)}`);
console.log(`parse_validate_valid ${time(() => errorsOf(JSON.parse(validText))).toFixed(1)}`);
console.log(`parse_validate_invalid ${time(() => errorsOf(JSON.parse(invalidText))).toFixed(1)}`);
