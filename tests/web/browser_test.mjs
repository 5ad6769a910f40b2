// A web caller in a real browser: headless Chromium, driven by
// puppeteer-core, loads the page from `lightbar run --web` (one process per
// connection, as inetd starts it) and from `lightbar serve --listen-web`,
// waits for the paint, reads the screen and the bar's colours from the
// terminal's buffer, presses ArrowDown and Enter, and sees the keystroke
// the menu handed back.  The art's screen is kept as a picture beside the
// test's output.
//
// Usage: node browser_test.mjs LIGHTBAR SOURCE_DIR WEB_MODULES ARTIFACT_DIR CHROMIUM
// Exit 77 (skipped) when there is no browser, unless CI=true.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const [lightbar, source, modules, artifacts, chromium] = process.argv.slice(2);
if (!chromium || !fs.existsSync(chromium)) {
  console.error("no Chromium found (tools/setup.sh installs chromium-headless-shell)");
  process.exit(process.env.CI === "true" ? 1 : 77);
}
const puppeteer = createRequire(path.join(modules, "package.json"))("puppeteer-core");
const example = path.join(source, "examples/menu.cfg");
const art = path.join(source, "examples/background.ans");
const scratch = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), "lightbar-web-"));

// `lightbar run --web CONFIG OPTIONS` for each connection to a loopback
// port of its own; the runs' ends are kept.
async function serve(options) {
  const result = path.join(scratch, `result-${Math.random().toString(36).slice(2)}`);
  const runs = [];
  const server = net.createServer({ pauseOnConnect: true }, (socket) => {
    const child = spawn(lightbar, ["run", "--web", example, "--result", result, ...options],
                        { stdio: [socket, socket, "pipe"] });
    socket.destroy();  // the run has its own copy
    let errors = "";
    child.stderr.on("data", (bytes) => (errors += bytes));
    runs.push(new Promise((resolve) => child.on("close", (status) => resolve({ status, errors }))));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, result, runs, url: `http://127.0.0.1:${server.address().port}/` };
}

// Until `done()` holds, looked at every few milliseconds, for at most
// `seconds`.
async function until(done, what, seconds = 20) {
  const end = Date.now() + seconds * 1000;
  while (!done()) {
    if (Date.now() > end)
      throw new Error(`not in time: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// `lightbar serve CONFIG --listen-web` on a loopback port of its own, its
// log in a file, its result files in a directory of their own.
async function listen(options) {
  const dir = fs.mkdtempSync(path.join(scratch, "serve-"));
  const results = path.join(dir, "results");
  fs.mkdirSync(results);
  // Run as root, the listener becomes nobody, who is to write the results.
  const asRoot = process.getuid && process.getuid() === 0;
  if (asRoot) {
    fs.chmodSync(scratch, 0o755);
    fs.chmodSync(dir, 0o755);
    fs.chmodSync(results, 0o777);
    options = ["--user", "nobody", ...options];
  }
  const logPath = path.join(dir, "log");
  const logFd = fs.openSync(logPath, "w");
  const child = spawn(lightbar, ["serve", example, "--listen-web", "127.0.0.1:0", "--result-dir", results, ...options],
                      { stdio: ["ignore", "ignore", logFd] });
  fs.closeSync(logFd);
  const exited = new Promise((resolve) => child.on("close", (status) => resolve(status)));
  const log = () => fs.readFileSync(logPath, "utf8");
  await until(() => /listening on 127\.0\.0\.1:\d+ \(web\)/.test(log()), "the listener listens");
  const port = log().match(/listening on 127\.0\.0\.1:(\d+) \(web\)/)[1];
  // SIGTERM, and the lines of the calls, their ports and times made alike.
  const stop = async () => {
    child.kill("SIGTERM");
    assert.equal(await exited, 0, "the listener's exit status");
    return log().split("\n").filter((line) => line && !/^lightbar: (listening|stopped)/.test(line))
      .map((line) => line.replace(/port \d+/, "port P").replace(/, [\d.]+ s$/, ", T s"))
      // The WebSocket's call takes line 1 or 2: the page's may still be ending.
      .map((line) => line.replace(/ node [12]: (chosen|cancelled)/, " node N: $1"));
  };
  return { results, log, stop, url: `http://127.0.0.1:${port}/` };
}

// The screen as the terminal holds it: 25 lines, cells never written to
// at their ends dropped.
const screenText = () => {
  const buffer = window.lightbarTerminal.buffer.active;
  const lines = [];
  for (let y = 0; y < window.lightbarTerminal.rows; ++y)
    lines.push(buffer.getLine(y).translateToString(true));
  return lines;
};
// What the cells of `text` on row `row` (1-based) look like, from `column` on.
const cellsOf = (row, column, length) => {
  const line = window.lightbarTerminal.buffer.active.getLine(row - 1);
  const cells = [];
  for (let x = column - 1; x < column - 1 + length; ++x) {
    const cell = line.getCell(x);
    cells.push(`${cell.getFgColor()}/${cell.getBgColor()}${cell.isBold() ? "b" : ""}`);
  }
  return [...new Set(cells)];
};

// The example's menus on rows 2-6: three columns at 3, 20 and 42.
function placed(rows) {
  const lines = Array(25).fill("");
  for (const [row, column, text] of rows)
    lines[row - 1] = lines[row - 1].padEnd(column - 1) + text;
  return lines;
}
const EXAMPLE_SCREEN = placed([
  [2, 3, "Open a file"], [2, 20, "Undo"], [2, 42, "  Keys  "],
  [3, 3, "Save"], [3, 20, "Cut"], [3, 42, '  About "lightbar"  '],
  [4, 3, "Save as ..."], [4, 20, "Copy"],
  [5, 3, "Print"], [5, 20, "Find and replace"],
  [6, 3, "Quit"],
]);
// The bar (bright white on blue: SGR 1;37;44) and an item off it (37;40).
const BAR = ["7/4b"], ITEM = ["7/0"];

const flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", `--user-data-dir=${path.join(scratch, "profile")}`];
if (process.getuid && process.getuid() === 0)
  flags.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: flags, pipe: true });
let failed = false;
const servers = [];
try {
  const page = await browser.newPage();
  page.on("console", (message) => console.error("page:", message.text()));
  page.on("pageerror", (error) => console.error("page error:", error.message));
  page.on("requestfailed", (request) => console.error("failed:", request.url(), request.failure().errorText));
  await page.setViewport({ width: 1000, height: 640 });

  // The example alone: the whole screen, the bar moved and chosen.
  {
    const run = await serve([]);
    servers.push(run.server);
    await page.goto(run.url);
    await page.waitForFunction(() => window.lightbarTerminal &&
      window.lightbarTerminal.buffer.active.getLine(5).translateToString(true).includes("Quit"), { timeout: 20000 });
    assert.deepEqual(await page.evaluate(screenText), EXAMPLE_SCREEN);
    assert.deepEqual(await page.evaluate(cellsOf, 2, 3, 11), BAR);
    assert.deepEqual(await page.evaluate(cellsOf, 3, 3, 4), ITEM);
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction((bar) => {
      const cell = window.lightbarTerminal.buffer.active.getLine(2).getCell(2);
      return cell.getBgColor() === bar;
    }, { timeout: 20000 }, 4);
    assert.deepEqual(await page.evaluate(cellsOf, 3, 3, 4), BAR);
    assert.deepEqual(await page.evaluate(cellsOf, 2, 3, 11), ITEM);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.title === "lightbar (ended)", { timeout: 20000 });
    const ends = await Promise.all(run.runs);
    assert.equal(fs.readFileSync(run.result, "latin1"), "s");
    // A run for the page, one file, ended by the answer; then the
    // WebSocket's, which chose.
    const told = ends.map((end) => [end.status, end.errors.replace(/port \d+/, "port P").replace(/, [\d.]+ s$/m, ", T s")]);
    assert.deepEqual(told, [[3, "lightbar: 127.0.0.1 port P: hung up, T s\n"],
                            [0, 'lightbar: 127.0.0.1 port P: chosen "s", T s\n']]);
    // The call ended as the page shows it: the closing frame, then the note.
    const after = await page.evaluate(screenText);
    assert.deepEqual(after, [...EXAMPLE_SCREEN.slice(0, 7), "[the call has ended]", ...EXAMPLE_SCREEN.slice(8)]);
  }

  // The art behind the menu: code page 437 translated (--charset cp437)
  // and as raw bytes, which the page shows as code page 437 all the same.
  const seen = {};
  for (const [name, options] of [["cp437", ["--charset", "cp437"]], ["raw", []]]) {
    const run = await serve(["--background", art, ...options]);
    servers.push(run.server);
    await page.goto(run.url);
    await page.waitForFunction(() => window.lightbarTerminal &&
      window.lightbarTerminal.buffer.active.getLine(5).translateToString(true).includes("Quit"), { timeout: 20000 });
    seen[name] = await page.evaluate(screenText);
    assert.equal(seen[name][0][0], "\u2554", `${name}: the art's corner`);
    assert.ok(!seen[name].join("").includes("\ufffd"), `${name}: every byte is a character`);
    assert.equal(seen[name][1].substr(2, 11), "Open a file", name);
    assert.deepEqual(await page.evaluate(cellsOf, 2, 3, 11), BAR, name);
    if (name === "cp437")
      await page.screenshot({ path: path.join(artifacts, "web-art-and-menu.png") });
    await page.keyboard.press("Escape");
    await Promise.all(run.runs);
  }
  // Raw, a byte pair of the art that is also UTF-8 (CD BB, "═╗") stays
  // UTF-8; every row without one is as translated.
  const pairs = /[\u0080-\u07ff]/;
  for (let row = 0; row < 25; ++row)
    if (!pairs.test(seen.raw[row]))
      assert.equal(seen.raw[row], seen.cp437[row], `row ${row + 1}`);
  // The listener: the page on one connection, the menu on the WebSocket
  // from the prepared process, its choice in the call's result file.
  {
    const served = await listen([]);
    await page.goto(served.url);
    await page.waitForFunction(() => window.lightbarTerminal &&
      window.lightbarTerminal.buffer.active.getLine(5).translateToString(true).includes("Quit"), { timeout: 20000 });
    assert.deepEqual(await page.evaluate(screenText), EXAMPLE_SCREEN);
    assert.deepEqual(await page.evaluate(cellsOf, 2, 3, 11), BAR);
    await page.keyboard.press("ArrowDown");
    await page.waitForFunction(() => window.lightbarTerminal.buffer.active.getLine(2).getCell(2).getBgColor() === 4,
                               { timeout: 20000 });
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.title === "lightbar (ended)", { timeout: 20000 });
    await until(() => /chosen/.test(served.log()), "the call's line");
    const files = fs.readdirSync(served.results);
    assert.equal(files.length, 1, `one result file: ${files}`);
    assert.equal(fs.readFileSync(path.join(served.results, files[0]), "latin1"), "s");
    assert.deepEqual(await served.stop(), ["lightbar: 127.0.0.1 port P node 1: hung up (page only), T s",
                                           'lightbar: 127.0.0.1 port P node N: chosen "s", T s']);
  }
  // A door after the choice, on the WebSocket: its output in the page,
  // the caller's key to it, then the menu again.
  {
    const served = await listen(["--on-choice", 'echo "door: $LIGHTBAR_KEY, $TERM, $(stty size)"; read line']);
    await page.goto(served.url);
    await page.waitForFunction(() => window.lightbarTerminal &&
      window.lightbarTerminal.buffer.active.getLine(5).translateToString(true).includes("Quit"), { timeout: 20000 });
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => (() => {
      const buffer = window.lightbarTerminal.buffer.active;
      for (let y = 0; y < window.lightbarTerminal.rows; ++y)
        if (buffer.getLine(y).translateToString(true).includes("door: s, xterm-256color, 25 80"))
          return true;
      return false;
    })(), { timeout: 20000 });
    await page.keyboard.press("Enter");
    // The menu again, on a cleared screen.
    await page.waitForFunction(() => (() => {
      const buffer = window.lightbarTerminal.buffer.active;
      let menu = false;
      for (let y = 0; y < window.lightbarTerminal.rows; ++y) {
        const line = buffer.getLine(y).translateToString(true);
        if (line.includes("door:"))
          return false;
        menu = menu || line.includes("Quit");
      }
      return menu;
    })(), { timeout: 20000 });
    assert.deepEqual(await page.evaluate(screenText), EXAMPLE_SCREEN);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.title === "lightbar (ended)", { timeout: 20000 });
    await until(() => /cancelled/.test(served.log()), "the call's line");
    assert.deepEqual(await served.stop(), ["lightbar: 127.0.0.1 port P node 1: hung up (page only), T s",
                                           "lightbar: 127.0.0.1 port P node N: cancelled, T s"]);
  }
  console.log("browser test: 5 runs passed");
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  await browser.close();
  for (const server of servers)
    server.close();
  fs.rmSync(scratch, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
