// A stand-in for the management portal, written against Node's https and the pinned `jose` only
// (none of the gateway's HTTP or signing code), for the tests and benchmarks of the portal link.
// Every envelope is a flattened ES256 JWS whose protected header is {"alg":"ES256","sigt":<ms>}.
//
//   node portal.mjs serve --cert <pem> --key <pem> --signing-key <pkcs8 pem>
//                         --gateway-key <pem> [--address 127.0.0.2] [--port 0] [--config-port <n>]
//     (a --gateway-key file that does not exist yet is read at the first request)
//     Serves HTTPS. Prints "READY <port>" once listening. A POST to a path ending in
//     "service/corvath/v1/acl" must carry an envelope signed with the gateway key (a private or
//     public PEM): each one prints "ACL-REQUEST <payload>" (compact JSON), a refused one "ACL-REFUSED <reason>"
//     (answered 400). With --config-port, a signed POST to "service/corvath/v1/config" prints
//     "CONFIG-REQUEST <payload>" and is answered with a signed "configResponse" holding that
//     client port. Standard input takes one command per line, each acknowledged with "OK":
//       answer <json>   how the following ACL requests are answered; members (all optional):
//                       "acls" (object, default {}), "success" (true), "message" ("OK"),
//                       "sigt" (absolute ms) or "sigtOffsetMs" (from now, default 0),
//                       "delayMs" (0), "status" (200), "contentType" ("application/json"),
//                       "error" ({"code","message"}: the error document instead),
//                       "noAnswer" (true: the request is held until "release" or the portal
//                       exits),
//                       "aclsUsers" (a number: that many generated users, each granted the
//                       rule "all" of one company, a fresh ACL of that size per answer),
//                       "presign" (a number: that many answers, each a fresh ACL with
//                       "sigt" one millisecond after the last, signed now and served in turn,
//                       the last one again when they run out: no signing while serving),
//                       "quiet" (true: no "ACL-REQUEST" lines).
//       release         the held requests are answered as the following ones would be.
//       stats           prints "STATS <answers> <ms>": the ACL answers so far and the time
//                       they took here, from the request's last byte to the answer's last one.
//       quit            stop (end of input does the same).
//
//   node portal.mjs send --to <https url> --signing-key <pkcs8 pem> --gateway-cert <pem>
//                        --gateway-key <pem> [--document <json>] [--content-type <type>]
//                        [--sigt-offset <ms>] [--save-envelope <file>] [--body-file <file>]
//     Sends one signed request (the document, default {"triggerRequest":{"version":3}}, signed
//     now + offset) or, with --body-file, those bytes unsigned, trusting only the gateway's
//     certificate. Prints "STATUS <n>", then "VERIFIED <payload>" when the answer's envelope
//     verifies with the gateway key, else "BODY <raw body>" (payloads and bodies on one line: JSON
//     in compact form, other text with its newlines escaped). A connection closed without an
//     answer prints "CLOSED <reason>". Exit 0 in all those cases.
//
//   node portal.mjs malleate <envelope file> <output file>
//     Writes the same envelope with the signature's s replaced by n - s: another valid
//     signature over the same protected header and payload.

import { createPublicKey, generateKeyPairSync } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import { createInterface } from 'node:readline';
import { FlattenedSign, flattenedVerify, importPKCS8 } from 'jose';

const kAlgorithm = 'ES256';
// Order of the P-256 group.
const kP256Order = BigInt('0xffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551');

function parseOptions(args) {
  const options = {};
  for (let i = 0; i < args.length; i += 2) {
    if (!args[i].startsWith('--') || i + 1 >= args.length) throw new Error(`bad option ${args[i]}`);
    options[args[i].slice(2)] = args[i + 1];
  }
  return options;
}

function required(options, name) {
  if (options[name] === undefined) throw new Error(`--${name} is required`);
  return options[name];
}

async function signText(key, text, sigt) {
  return JSON.stringify(
    await new FlattenedSign(new TextEncoder().encode(text))
      .setProtectedHeader({ alg: kAlgorithm, sigt })
      .sign(key));
}

async function verifyText(key, text) {
  const { payload, protectedHeader } = await flattenedVerify(JSON.parse(text), key, {
    algorithms: [kAlgorithm],
  });
  if (!Number.isSafeInteger(protectedHeader.sigt)) throw new Error('sigt is not an integer');
  return new TextDecoder().decode(payload);
}

// Payloads go out one per line: JSON in its compact form, anything else with escaped newlines.
function oneLine(text) {
  try {
    return JSON.stringify(JSON.parse(text));
  } catch {
    return text.replace(/\r/g, '\\r').replace(/\n/g, '\\n');
  }
}

function generatedAcls(users, variant) {
  const access = {};
  for (let i = 0; i < users; ++i) {
    // Real key encodings (a random point would not be on the curve), made once and reused.
    access[generatedKeys[i]] = ['all'];
  }
  return { company: { rules: { all: { host: '127.0.0.2', port: [1 + (variant % 65535)] } }, access } };
}

const generatedKeys = [];
function ensureGeneratedKeys(count) {
  while (generatedKeys.length < count) {
    const { publicKey } = generateKeyPairSync('ec', { namedCurve: 'P-256' });
    generatedKeys.push(publicKey.export({ type: 'spki', format: 'der' }).toString('base64'));
  }
}

async function serve(options) {
  const signingKey = await importPKCS8(readFileSync(required(options, 'signing-key'), 'utf8'),
                                       kAlgorithm);
  // A gateway that is paired while the portal runs has no key yet when the portal starts: then
  // its key file is read at the first request.
  const gatewayKeyPath = required(options, 'gateway-key');
  let gatewayKey = existsSync(gatewayKeyPath) ? createPublicKey(readFileSync(gatewayKeyPath, 'utf8'))
                                              : undefined;
  const configPort = options['config-port'] === undefined ? undefined : Number(options['config-port']);
  let behaviour = {};
  let presigned = [];
  let answers = 0;
  let answerMs = 0;
  let variant = 0;
  const held = new Set();

  const out = (line) => process.stdout.write(`${line}\n`);

  function aclDocument(b) {
    let document;
    if (b.error) {
      document = { error: { code: b.error.code ?? 0, message: b.error.message ?? 'unknown error' } };
    } else {
      let acls = b.acls ?? {};
      if (b.aclsUsers) acls = generatedAcls(b.aclsUsers, variant++);
      document = {
        aclResponse: {
          version: 3,
          success: b.success ?? true,
          message: b.message ?? 'OK',
          acls,
        },
      };
    }
    return JSON.stringify(document);
  }

  async function presign(b) {
    presigned = [];
    const first = Date.now();
    for (let i = 0; i < b.presign; ++i) {
      presigned.push(await signText(signingKey, aclDocument(b), first + i));
    }
  }

  async function answerACL(response, started) {
    const b = behaviour;
    if (b.noAnswer) {
      held.add(response);
      return;
    }
    if (b.delayMs) await new Promise((resolve) => setTimeout(resolve, b.delayMs));
    let body;
    if (presigned.length > 0) {
      body = presigned.length > 1 ? presigned.shift() : presigned[0];
    } else {
      const sigt = b.sigt ?? Date.now() + (b.sigtOffsetMs ?? 0);
      body = await signText(signingKey, aclDocument(b), sigt);
    }
    response.on('finish', () => {
      answers += 1;
      answerMs += Number(process.hrtime.bigint() - started) / 1e6;
    });
    response.writeHead(b.status ?? 200, { 'Content-Type': b.contentType ?? 'application/json' });
    response.end(body);
  }

  async function handle(request, body, response, started) {
    const path = new URL(request.url, 'https://portal').pathname;
    const isACL = path.endsWith('service/corvath/v1/acl');
    const isConfig = configPort !== undefined && path.endsWith('service/corvath/v1/config');
    if (request.method !== 'POST' || (!isACL && !isConfig)) {
      response.writeHead(404).end();
      return;
    }
    let payload;
    try {
      gatewayKey ??= createPublicKey(readFileSync(gatewayKeyPath, 'utf8'));
      payload = await verifyText(gatewayKey, body);
    } catch (error) {
      out(`${isACL ? 'ACL' : 'CONFIG'}-REFUSED ${error.message}`);
      response.writeHead(400).end();
      return;
    }
    if (isACL) {
      if (!behaviour.quiet) out(`ACL-REQUEST ${oneLine(payload)}`);
      await answerACL(response, started);
      return;
    }
    out(`CONFIG-REQUEST ${oneLine(payload)}`);
    const document = { configResponse: { version: 2, success: true, message: 'OK', port: configPort } };
    response.writeHead(200, { 'Content-Type': 'application/json' });
    response.end(await signText(signingKey, JSON.stringify(document), Date.now()));
  }

  const server = https.createServer({
    cert: readFileSync(required(options, 'cert')),
    key: readFileSync(required(options, 'key')),
  }, (request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const started = process.hrtime.bigint();
      handle(request, Buffer.concat(chunks).toString('utf8'), response, started).catch((error) => {
        process.stderr.write(`portal.mjs: ${error.message}\n`);
        response.destroy();
      });
    });
  });

  const stop = () => {
    for (const response of held) response.destroy();
    server.closeAllConnections();
    server.close(() => process.exit(0));
  };

  server.listen(Number(options.port ?? 0), options.address ?? '127.0.0.2', () => {
    out(`READY ${server.address().port}`);
    const input = createInterface({ input: process.stdin });
    input.on('line', async (line) => {
      const space = line.indexOf(' ');
      const command = space < 0 ? line : line.slice(0, space);
      if (command === 'answer') {
        const next = JSON.parse(line.slice(space + 1));
        if (next.aclsUsers) ensureGeneratedKeys(next.aclsUsers);
        presigned = [];
        if (next.presign) await presign(next);
        behaviour = next;
        out('OK');
      } else if (command === 'release') {
        const waiting = [...held];
        held.clear();
        out('OK');
        for (const response of waiting) {
          answerACL(response, process.hrtime.bigint()).catch((error) => {
            process.stderr.write(`portal.mjs: ${error.message}\n`);
            response.destroy();
          });
        }
      } else if (command === 'stats') {
        out(`STATS ${answers} ${answerMs.toFixed(3)}`);
      } else if (command === 'quit') {
        stop();
      } else if (command !== '') {
        process.stderr.write(`portal.mjs: unknown command ${command}\n`);
      }
    });
    input.on('close', stop);
  });
}

async function send(options) {
  const url = new URL(required(options, 'to'));
  const gatewayKey = createPublicKey(readFileSync(required(options, 'gateway-key'), 'utf8'));
  let body;
  if (options['body-file'] !== undefined) {
    body = readFileSync(options['body-file']);
  } else {
    const signingKey = await importPKCS8(readFileSync(required(options, 'signing-key'), 'utf8'),
                                         kAlgorithm);
    const document = options.document ?? '{"triggerRequest":{"version":3}}';
    body = Buffer.from(await signText(signingKey, document,
                                      Date.now() + Number(options['sigt-offset'] ?? 0)));
    if (options['save-envelope'] !== undefined) writeFileSync(options['save-envelope'], body);
  }
  const result = await new Promise((resolve) => {
    const request = https.request(url, {
      method: 'POST',
      ca: readFileSync(required(options, 'gateway-cert')),
      headers: { 'Content-Type': options['content-type'] ?? 'application/json',
                 'Content-Length': body.length },
    }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode,
                                         text: Buffer.concat(chunks).toString('utf8') }));
      response.on('error', (error) => resolve({ closed: error.message }));
    });
    request.on('error', (error) => resolve({ closed: error.message }));
    request.end(body);
  });
  if (result.closed !== undefined) {
    process.stdout.write(`CLOSED ${result.closed}\n`);
    return;
  }
  process.stdout.write(`STATUS ${result.status}\n`);
  try {
    process.stdout.write(`VERIFIED ${oneLine(await verifyText(gatewayKey, result.text))}\n`);
  } catch {
    process.stdout.write(`BODY ${oneLine(result.text)}\n`);
  }
}

function malleate(inputFile, outputFile) {
  const envelope = JSON.parse(readFileSync(inputFile, 'utf8'));
  const signature = Buffer.from(envelope.signature, 'base64url');
  if (signature.length !== 64) throw new Error('not an ES256 signature');
  const s = BigInt(`0x${signature.subarray(32).toString('hex')}`);
  const flipped = Buffer.from((kP256Order - s).toString(16).padStart(64, '0'), 'hex');
  envelope.signature = Buffer.concat([signature.subarray(0, 32), flipped]).toString('base64url');
  writeFileSync(outputFile, JSON.stringify(envelope));
}

const [mode, ...args] = process.argv.slice(2);
try {
  if (mode === 'serve') {
    await serve(parseOptions(args));
  } else if (mode === 'send') {
    await send(parseOptions(args));
  } else if (mode === 'malleate' && args.length === 2) {
    malleate(...args);
  } else {
    process.stderr.write('usage: portal.mjs serve|send [options] | malleate <in> <out>\n');
    process.exit(2);
  }
} catch (error) {
  process.stderr.write(`portal.mjs: ${error.message}\n`);
  process.exit(1);
}
