// A browser's two connections, made by hand over TLS: the page (GET /), then
// the menu over a WebSocket (GET /ws), on which it waits for PAINT_SIZE bytes
// of the menu, sends Down and Enter as text messages and reads until the
// server's close.
//
//   node wss_caller.mjs HOST PORT CA_PEM PAINT_SIZE OUT
//
// The certificate is checked against CA_PEM for HOST.  Writes OUT.page (the
// page's status line, type and first bytes), OUT.bytes (every byte of the
// WebSocket's binary messages), and OUT.ports: the local port of each
// connection, one a line, page first.  Prints "closed CODE" once the server
// has closed the WebSocket with CODE; exits 1 with a line on anything else.
import crypto from "node:crypto";
import fs from "node:fs";
import tls from "node:tls";

const [host, port, caFile, paintSize, out] = process.argv.slice(2);
const ca = fs.readFileSync(caFile);
const deadline = setTimeout(() => fail("no close within 20 s"), 20000);

function fail(why) {
  console.error(`wss caller: ${why}`);
  process.exit(1);
}

function connect() {
  return new Promise((resolve, reject) => {
    const socket = tls.connect({ host, port: Number(port), ca }, () => resolve(socket));
    socket.once("error", reject);
  });
}

// A client frame: FIN set, the opcode, masked as RFC 6455 requires.
function frame(opcode, payload) {
  const mask = crypto.randomBytes(4);
  const body = Buffer.from(payload);
  if (body.length > 125)
    throw new Error("a key's frame is short");
  const masked = Buffer.from(body.map((byte, i) => byte ^ mask[i % 4]));
  return Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | body.length]), mask, masked]);
}

// The server's frames in `bytes` from `at`: [{opcode, payload}], and where
// the first incomplete one starts.
function parseFrames(bytes, at) {
  const frames = [];
  for (;;) {
    if (bytes.length < at + 2)
      break;
    if (bytes[at + 1] & 0x80)
      fail("the server masked a frame");
    let length = bytes[at + 1] & 0x7f;
    let start = at + 2;
    if (length === 126) {
      if (bytes.length < at + 4)
        break;
      length = bytes.readUInt16BE(at + 2);
      start = at + 4;
    } else if (length === 127) {
      if (bytes.length < at + 10)
        break;
      length = Number(bytes.readBigUInt64BE(at + 2));
      start = at + 10;
    }
    if (bytes.length < start + length)
      break;
    frames.push({ opcode: bytes[at] & 0x0f, payload: bytes.subarray(start, start + length) });
    at = start + length;
  }
  return { frames, at };
}

const ports = [];

// The page: one request, the answer read to the server's close.
{
  const socket = await connect();
  ports.push(socket.localPort);
  socket.write(`GET / HTTP/1.1\r\nHost: ${host}\r\n\r\n`);
  const chunks = [];
  socket.on("data", (chunk) => chunks.push(chunk));
  await new Promise((resolve) => socket.on("end", resolve));
  socket.destroy();
  const answer = Buffer.concat(chunks).toString("latin1");
  const head = answer.slice(0, answer.indexOf("\r\n\r\n"));
  const type = head.split("\r\n").find((line) => /^content-type:/i.test(line));
  const body = answer.slice(head.length + 4);
  fs.writeFileSync(`${out}.page`, `${head.split("\r\n")[0]}\n${type}\n${body.slice(0, 15)}\n`);
}

// The WebSocket.
const socket = await connect();
ports.push(socket.localPort);
fs.writeFileSync(`${out}.ports`, ports.join("\n") + "\n");
const key = crypto.randomBytes(16).toString("base64");
const accept = crypto.createHash("sha1").update(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest("base64");
socket.write(`GET /ws HTTP/1.1\r\nHost: ${host}\r\nOrigin: https://${host}\r\nUpgrade: websocket\r\n` +
             `Connection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
let received = Buffer.alloc(0);
let upgraded = false;
let at = 0;
const menu = [];
let sentKeys = false;
let closed = false;
socket.on("data", (chunk) => {
  received = Buffer.concat([received, chunk]);
  if (!upgraded) {
    const end = received.indexOf("\r\n\r\n");
    if (end < 0)
      return;
    const head = received.subarray(0, end).toString("latin1").split("\r\n");
    if (head[0] !== "HTTP/1.1 101 Switching Protocols")
      fail(`the upgrade was answered "${head[0]}"`);
    if (!head.includes(`Sec-WebSocket-Accept: ${accept}`))
      fail("the upgrade's answer has no Sec-WebSocket-Accept for the key sent");
    upgraded = true;
    at = end + 4;
  }
  const parsed = parseFrames(received, at);
  at = parsed.at;
  for (const { opcode, payload } of parsed.frames) {
    if (opcode === 0x2) {
      menu.push(Buffer.from(payload));
    } else if (opcode === 0x8) {
      fs.writeFileSync(`${out}.bytes`, Buffer.concat(menu));
      const code = payload.length >= 2 ? payload.readUInt16BE(0) : "none";
      socket.write(frame(0x8, payload.subarray(0, 2)));
      socket.end();
      clearTimeout(deadline);
      closed = true;
      console.log(`closed ${code}`);
      return;
    } else if (opcode !== 0x9) {  // a ping needs no pong within the call's few seconds
      fail(`a frame of opcode ${opcode} from the server`);
    }
  }
  if (!sentKeys && Buffer.concat(menu).length >= Number(paintSize)) {
    sentKeys = true;
    socket.write(frame(0x1, "\x1b[B"));
    socket.write(frame(0x1, "\r"));
  }
});
socket.on("end", () => {
  if (!closed)
    fail("the connection ended without the WebSocket's close");
});
