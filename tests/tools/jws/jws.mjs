// A standard JWS peer for the signed JSON envelope interoperability test, built on the pinned
// `jose` package. Output goes to stdout without a trailing newline so that the caller can compare
// bytes exactly; any failure prints a message to stderr and exits non-zero.
//
//   node jws.mjs sign <pkcs8-pem-file> <payload-file> <sigt>
//       prints a flattened JWS (ES256) whose protected header is {"alg":"ES256","sigt":<sigt>}
//   node jws.mjs verify <spki-pem-file> <envelope-file>
//       verifies a flattened ES256 JWS and prints its payload

import { readFileSync } from 'node:fs';
import { FlattenedSign, flattenedVerify, importPKCS8, importSPKI } from 'jose';

const kAlgorithm = 'ES256';

function usage() {
  process.stderr.write(
    'usage: jws.mjs sign <pkcs8-pem-file> <payload-file> <sigt>\n' +
      '       jws.mjs verify <spki-pem-file> <envelope-file>\n');
  process.exit(2);
}

async function sign(keyFile, payloadFile, sigtText) {
  if (!/^-?[0-9]+$/.test(sigtText)) throw new Error('sigt must be an integer');
  const sigt = Number(sigtText);
  if (!Number.isSafeInteger(sigt)) throw new Error('sigt is out of range');
  const key = await importPKCS8(readFileSync(keyFile, 'utf8'), kAlgorithm);
  const jws = await new FlattenedSign(readFileSync(payloadFile))
    .setProtectedHeader({ alg: kAlgorithm, sigt })
    .sign(key);
  process.stdout.write(JSON.stringify(jws));
}

async function verify(keyFile, envelopeFile) {
  const key = await importSPKI(readFileSync(keyFile, 'utf8'), kAlgorithm);
  const jws = JSON.parse(readFileSync(envelopeFile, 'utf8'));
  // Unknown protected header members such as "sigt" are accepted as long as no "crit" names them.
  const { payload, protectedHeader } = await flattenedVerify(jws, key, {
    algorithms: [kAlgorithm],
  });
  if (!Number.isSafeInteger(protectedHeader.sigt)) throw new Error('sigt is not an integer');
  process.stdout.write(payload);
}

const [mode, ...args] = process.argv.slice(2);
try {
  if (mode === 'sign' && args.length === 3) {
    await sign(...args);
  } else if (mode === 'verify' && args.length === 2) {
    await verify(...args);
  } else {
    usage();
  }
} catch (error) {
  process.stderr.write(`jws.mjs: ${error.message}\n`);
  process.exit(1);
}
