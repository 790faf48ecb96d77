// Validates glTF files with the Khronos glTF validator: prints each file's counts and messages,
// exits 1 when any file has an error or a warning.
const fs = require('fs');
const validator = require('gltf-validator');

const severities = ['error', 'warning', 'info', 'hint'];

(async () => {
  let failed = 0;
  for (const file of process.argv.slice(2)) {
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)),
                                                 {maxIssues: 100});
    const findings = report.issues;
    console.log(`${file}: ${findings.numErrors} errors, ${findings.numWarnings} warnings, ` +
                `${findings.numInfos} infos, ${findings.numHints} hints`);
    for (const message of findings.messages)
      console.log(`  ${severities[message.severity]} ${message.code} ${message.pointer || ''}: ` +
                  message.message);
    if (findings.numErrors > 0 || findings.numWarnings > 0) failed++;
  }
  process.exit(failed ? 1 : 0);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
