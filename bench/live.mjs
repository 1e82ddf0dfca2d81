// The live-change benchmark (`bench/run --only live`): two instances on one
// throwaway database. Measures how long a change made through instance A
// takes to reach an event stream on instance B, how long one change takes to
// reach 5,000 streams on one instance and that instance's resident memory
// then, and the request rate of a list with and without 1,000 idle streams.
// Leaves nothing running.
import { spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, writeFileSync, mkdirSync, readFileSync, rmSync, openSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';
import { root, run, freePort, startDatabase } from './common.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };
const now = () => Number(process.hrtime.bigint()) / 1e6;

// Stream is one raw event-stream connection; onEvent gets each chunk that holds an event.
function openStream(port, onEvent) {
  return new Promise((res, rej) => {
    const sock = net.connect(port, '127.0.0.1');
    let head = true;
    sock.setNoDelay(true);
    sock.on('connect', () => sock.write('GET /api/events HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\n\r\n'));
    sock.on('data', (b) => {
      const s = b.toString('latin1');
      if (head) {
        if (!s.startsWith('HTTP/1.1 200')) { rej(new Error(`stream: ${s.slice(0, 40)}`)); return; }
        head = false;
        res(sock);
      }
      if (s.includes('event: ')) onEvent(s);
    });
    sock.on('error', rej);
  });
}

async function put(port, path, body) {
  const r = await fetch(`http://127.0.0.1:${port}${path}`, {
    method: 'PUT', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  if (!r.ok) throw new Error(`${path}: ${r.status}`);
}

export async function benchLive({ buildDir }) {
  const children = [], cleanups = [];
  const cleanup = () => {
    for (const c of children) { try { process.kill(-c.pid, 'SIGKILL'); } catch {} }
    for (const f of cleanups.reverse()) { try { f(); } catch {} }
  };
  process.on('exit', cleanup);
  const work = mkdtempSync(join(tmpdir(), 'board-live-'));
  chmodSync(work, 0o755);
  cleanups.push(() => rmSync(work, { recursive: true, force: true }));
  const { pgPort, psql } = await startDatabase(work, cleanups, join(buildDir, 'issue-board'));
  psql('board', '-c', "insert into projects (name, key) values ('Web', 'WEB'); insert into statuses (name, position) values ('Todo', 0);"
    + " insert into issues (name, project_id, status_id) select 'issue ' || n, 1, 1 from generate_series(1, 100) n");

  async function instance(name) {
    const port = await freePort();
    const dir = join(work, name);
    mkdirSync(join(dir, 'config'), { recursive: true });
    writeFileSync(join(dir, 'config/config.yaml'),
      `database:\n  host: 127.0.0.1\n  port: "${pgPort}"\n  user: postgres\n  password: ""\n  name: board\n`);
    const log = join(dir, 'server.log');
    // B holds one stream besides the 5,000 of step 2: room for them beside the
    // default cap of half the connections.
    const child = spawn(join(buildDir, 'issue-board'), [], {
      cwd: dir, env: { ...process.env, PORT: String(port), HOST: '127.0.0.1', MAX_STREAMS: '6000' }, stdio: ['ignore', openSync(log, 'w'), 'inherit'], detached: true });
    children.push(child);
    for (const deadline = Date.now() + 20000; !readFileSync(log, 'utf8').includes('"msg":"start server"');) {
      if (Date.now() > deadline) throw new Error(`${name} did not start`);
      await sleep(10);
    }
    for (let i = 0; i < 200; i++) { try { if ((await fetch(`http://127.0.0.1:${port}/healthz`)).ok) break; } catch {} await sleep(10); }
    return { port, pid: child.pid };
  }
  const a = await instance('a'), b = await instance('b');

  // 1. A change through A, seen on B.
  const latencies = [];
  let waiting = null;
  await openStream(b.port, (s) => { if (waiting && s.includes(`"id":${waiting.id}}`)) { latencies.push(now() - waiting.at); waiting.done(); } });
  for (let i = 0; i < 100; i++) {
    const id = 1 + (i % 100);
    const seen = new Promise((done) => { waiting = { id, at: now(), done }; });
    await put(a.port, `/api/issues/${id}`, { name: `renamed ${i}` });
    await Promise.race([seen, sleep(2000)]);
    waiting = null;
  }

  // 2. 5,000 streams on B, one change through A.
  const n = 5000;
  let arrivals = [], changeAt = 0, target = 0;
  const sockets = [];
  for (let i = 0; i < n; i += 250) {
    const batch = [];
    for (let k = i; k < Math.min(n, i + 250); k++) {
      batch.push(openStream(b.port, (s) => { if (target && s.includes(`"id":${target}}`)) arrivals.push(now() - changeAt); }));
    }
    sockets.push(...await Promise.all(batch));
  }
  await sleep(500);
  const fanout = [];
  for (let r = 0; r < 5; r++) {
    arrivals = [];
    target = 1 + r;
    changeAt = now();
    await put(a.port, `/api/issues/${target}`, { name: `fan ${r}` });
    for (const deadline = Date.now() + 5000; arrivals.length < n + 1 && Date.now() < deadline;) await sleep(5);
    fanout.push({ got: arrivals.length, p99: pct(arrivals, 0.99), max: Math.max(...arrivals) });
    target = 0;
    await sleep(200);
  }
  const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${b.pid}/status`, 'utf8'))[1]) / 1024;
  for (const s of sockets.splice(1000)) s.destroy();  // 1,000 idle streams stay

  // 3. A list on B with 1,000 idle streams attached, then without.
  let rates = null;
  try {
    const wrk = (port) => Number(/Requests\/sec:\s+([\d.]+)/.exec(run('wrk', ['-t', '4', '-c', '64', '-d', '3s', `http://127.0.0.1:${port}/api/statuses/`]))[1]);
    const attached = wrk(b.port);
    for (const s of sockets) s.destroy();
    await sleep(300);
    rates = { bare: wrk(b.port), attached };
  } catch (e) { rates = null; }
  for (const s of sockets) s.destroy();

  const med = pct(latencies, 0.5), max = Math.max(...latencies);
  const worst = fanout.reduce((w, f) => (f.p99 > w.p99 ? f : w));
  console.log('\nlive changes, two instances on one database');
  console.log('| measure | value | target |');
  console.log('|---|---:|---:|');
  console.log(`| change through A seen on B, median of ${latencies.length} | ${med.toFixed(1)} ms | <= 150 ms |`);
  console.log(`| change through A seen on B, max | ${max.toFixed(1)} ms | <= 1000 ms |`);
  console.log(`| one change to ${n} streams, worst p99 of ${fanout.length} (all arrived: ${fanout.every((f) => f.got >= n)}) | ${worst.p99.toFixed(1)} ms | <= 200 ms |`);
  console.log(`| resident memory with ${n} streams | ${rss.toFixed(1)} MiB | <= 128 MiB |`);
  if (rates) console.log(`| GET /api/statuses/ req/s: no streams / 1,000 idle streams | ${rates.bare.toFixed(0)} / ${rates.attached.toFixed(0)} | within noise |`);
  cleanup();
}
