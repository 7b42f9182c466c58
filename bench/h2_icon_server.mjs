// The icon host of the catalogue benchmark: HTTPS with HTTP/2 (and HTTP/1.1 for clients that do not
// offer it), in a process of its own so that its work is not counted as the installer's. Answers every
// GET after a delay with a fixed body. Prints its port on standard output, then serves until its
// standard input closes (the benchmark ending, however it ends).
//
// Usage: node h2_icon_server.mjs CERT KEY DELAY_MS BODY_BYTES
import fs from 'node:fs';
import http2 from 'node:http2';

const [cert, key, delayMs, bodyBytes] = process.argv.slice(2);
const body = Buffer.alloc(Number(bodyBytes), 'i');
const server = http2.createSecureServer({
  cert: fs.readFileSync(cert),
  key: fs.readFileSync(key),
  allowHTTP1: true,
  // Enough streams on one connection for every icon a client has in flight.
  settings: { maxConcurrentStreams: 4096 },
});
server.on('request', (_req, res) => {
  setTimeout(() => {
    res.writeHead(200, { 'content-type': 'image/png', 'content-length': body.length });
    res.end(body);
  }, Number(delayMs));
});
server.listen(0, '127.0.0.1', () => process.stdout.write(`${server.address().port}\n`));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
