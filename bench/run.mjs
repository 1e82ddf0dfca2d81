// Drives the side-by-side benchmark; see bench/run. Prints one table of
// medians and ratios. Leaves nothing running: every child is killed on exit.
import { spawn } from 'node:child_process';
import { chmodSync, openSync, mkdtempSync, writeFileSync, mkdirSync, readFileSync, rmSync, readdirSync } from 'node:fs';
import { tmpdir, cpus } from 'node:os';
import { join, resolve } from 'node:path';
import { root, run, freePort, startDatabase } from './common.mjs';

const quick = process.argv.includes('--quick');
// --only a,b runs just the named pairs (by the first word of their names:
// point, short, long (with details too), reorder (both of its rows), small, large; accounts for
// the open and signed-in figures, which run last; and board for the browser
// benchmark); --build DIR takes the server
// from DIR instead of build-release.
const argValue = (name) => { const i = process.argv.indexOf(name); return i >= 0 ? process.argv[i + 1] : null; };
const only = argValue('--only')?.split(',').filter(Boolean) ?? null;
const buildDir = resolve(argValue('--build') ?? join(root, 'build-release'));
const reps = quick ? 1 : 3;
// The live changes (bench/live.mjs) alone: `--only live`.
if (only?.includes('live')) {
  await (await import('./live.mjs')).benchLive({ buildDir });
  if (only.every((name) => name === 'live')) process.exit(0);
}
// Both sides reach the database the same way: on its Unix socket, or over
// loopback TCP with --tcp.
const tcp = process.argv.includes('--tcp');
// The board in the browser (bench/board.mjs) runs first, on a server and
// database of its own; `--only board` runs nothing else.
const hold = process.argv.includes('--hold');
if (!hold && (!only || only.includes('board'))) {
  await (await import('./board.mjs')).benchBoard({ buildDir, reps });
  if (only?.every((name) => name === 'board')) process.exit(0);
}
const seconds = quick ? 2 : 5;
const nproc = cpus().length;
const poolSize = Math.max(4, nproc);
const children = [];
const cleanups = [];

function cleanup() {
  // Each child leads a process group of its own, so its workers go with it.
  for (const c of children) { try { process.kill(-c.pid, 'SIGKILL'); } catch {} }
  for (const f of cleanups.reverse()) { try { f(); } catch {} }
}
process.on('exit', cleanup);
process.on('SIGINT', () => process.exit(130));
process.on('SIGTERM', () => process.exit(143));

const work = mkdtempSync(join(tmpdir(), 'board-bench-'));
chmodSync(work, 0o755);
cleanups.push(() => rmSync(work, { recursive: true, force: true }));

// PostgreSQL
const { pgbin, pgPort, pgDir, psql } = await startDatabase(work, cleanups, join(buildDir, 'issue-board'));
// The database as the server and pgbench reach it: the socket's directory
// (the cluster's own), or the loopback address.
const dbHost = tcp ? '127.0.0.1' : pgDir;

// startServer starts the server from work/dir on `database`, its log going
// to work/dir.log (a pipe that nobody drains while wrk runs would stall every
// request on its log write), and resolves once it has written "start
// server": {child, port, base, startMs}.
async function startServer(dir, database) {
  const port = await freePort();
  mkdirSync(join(work, dir, 'config'), { recursive: true });
  writeFileSync(join(work, dir, 'config/config.yaml'),
    `database:\n  host: ${dbHost}\n  port: "${pgPort}"\n  user: postgres\n  password: ""\n  name: ${database}\n`);
  const logPath = join(work, `${dir}.log`);
  const logFd = openSync(logPath, 'w');
  const started = process.hrtime.bigint();
  const child = spawn(join(buildDir, 'issue-board'), [], {
    cwd: join(work, dir), env: { ...process.env, PORT: String(port), HOST: '127.0.0.1' }, stdio: ['ignore', logFd, 'inherit'],
    detached: true,
  });
  children.push(child);
  for (const deadline = Date.now() + 20000; ;) {
    if (readFileSync(logPath, 'utf8').includes('"msg":"start server"')) {
      return { child, port, base: `http://127.0.0.1:${port}`, startMs: Number(process.hrtime.bigint() - started) / 1e6 };
    }
    if (Date.now() > deadline) throw new Error(`server on ${database} did not start`);
    await new Promise((r) => setTimeout(r, 1));
  }
}

// The server
const { child: srv, port: srvPort, base, startMs } = await startServer('srv', 'board');
let peakKiB = 0;
const rssTimer = setInterval(() => {
  try {
    const m = /VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${srv.pid}/status`, 'utf8'));
    if (m) peakKiB = Math.max(peakKiB, Number(m[1]));
  } catch {}
}, 200);

// Seed through the API: 10 statuses, 3 projects, 1,000 issues. A kept-alive
// connection of an earlier request may have been closed by the server's idle
// timeout meanwhile: a request that meets one is sent again.
async function send(at, path, init) {
  try {
    return await fetch(at + path, init);
  } catch {
    return await fetch(at + path, init);
  }
}
async function post(at, path, body) {
  const r = await send(at, path, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  const j = await r.json();
  if (j.status !== 'Success') throw new Error(`${path}: ${JSON.stringify(j)}`);
  return j.data;
}
async function seed(at) {
  const statuses = [];
  for (let i = 0; i < 10; i++) statuses.push(await post(at, '/api/statuses', { name: `status ${i}`, description: `column ${i}` }));
  const projects = [];
  for (let i = 0; i < 3; i++) projects.push(await post(at, '/api/projects', { name: `Project ${i}`, description: `about ${i}` }));
  const issueIds = [];
  for (let i = 0; i < 1000; i++) {
    const it = await post(at, '/api/issues', {
      name: `issue ${i}`, description: `an issue with a description of some length, number ${i}`,
      status_id: statuses[i % 10].id, project_id: projects[i % 3].id, position: Math.floor(i / 10),
    });
    issueIds.push(it.id);
  }
  return { statuses, issueIds };
}
const { statuses, issueIds } = await seed(base);
const minId = Math.min(...issueIds), maxId = Math.max(...issueIds);
// Every card's details for the list with ?include=card, in SQL: ten labels
// per project, two on each card, three comments on a third of the cards and
// four checklist items on half of them, a due date on a quarter.
psql('board', '-c', `insert into labels (project_id, name, color) select p.id, 'label ' || g, 'red' from projects p, generate_series(1, 10) g;
insert into card_labels (issue_id, label_id) select i.id, l.id from issues i join labels l on l.project_id = i.project_id where (i.id + l.id) % 5 = 0;
insert into comments (issue_id, body) select i.id, 'a comment of some length' from issues i, generate_series(1, 3) where i.id % 3 = 0;
insert into checklist_items (issue_id, position, text, done) select i.id, g, 'item', g % 2 = 0 from issues i, generate_series(0, 3) g where i.id % 2 = 0;
update issues set due = now() where id % 4 = 0;`);
psql('board', '-c', 'vacuum analyze');
const column = issueIds.filter((_, i) => i % 10 === 0).slice(0, 20);
const columnStatus = statuses[0].id;

// nginx over the same web/dist
const ngPort = await freePort();
const ngDir = join(work, 'nginx');
mkdirSync(join(ngDir, 'logs'), { recursive: true });
// As many workers as the server runs threads (counted once it has served the
// seeding, so every thread it starts is running).
const threads = Number(/Threads:\s+(\d+)/.exec(readFileSync(`/proc/${srv.pid}/status`, 'utf8'))[1]);
writeFileSync(join(ngDir, 'nginx.conf'), `
worker_processes ${threads};
pid ${ngDir}/nginx.pid;
error_log ${ngDir}/logs/error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  include /etc/nginx/mime.types;
  sendfile on;
  keepalive_requests 100000;
  server { listen 127.0.0.1:${ngPort}; root ${join(root, 'web/dist')}; }
}`);
const ng = spawn('nginx', ['-p', ngDir, '-c', join(ngDir, 'nginx.conf')], { stdio: 'ignore', detached: true });
children.push(ng);
await new Promise((r) => setTimeout(r, 500));
const bundle = readdirSync(join(root, 'web/dist/assets')).find((f) => f.endsWith('.js'));

// Lua scripts for wrk
writeFileSync(join(work, 'point.lua'), `
math.randomseed(os.time())
request = function() return wrk.format("GET", "/api/issues/" .. math.random(${minId}, ${maxId})) end
`);
writeFileSync(join(work, 'reorder.lua'), `
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '${JSON.stringify({ status_id: columnStatus, positions: column })}'
`);

// pgbench scripts: the same statements the stores run.
const joined = `select i."id", i."name", i."description", i."position", i."created", i."project_id", i."status_id", p."id" as project_id, p."name" as project_name, p."description" as project_description, p."key" as project_key, s."id" as status_id, s."name" as status_name, s."description" as status_description, s."position" as position from issues i join projects p on p.id = project_id join statuses s on s.id = status_id`;
const versioned = joined.replace(' from issues i', ', md5(row(i."name", i."description", i."project_id")::text) from issues i');
writeFileSync(join(work, 'point.sql'), `\\set id random(${minId}, ${maxId})\n${versioned} where i."id" = :id;\n`);
writeFileSync(join(work, 'short.sql'), `select id, name, description, position from statuses order by position asc;\n`);
writeFileSync(join(work, 'long.sql'), `${joined} order by i.id asc;\n`);
const details = `, coalesce(ca.ids, ''), coalesce(cl.ids, ''), i."due", i."due_time"::int, coalesce(cc.n, 0), coalesce(ck.done, 0), coalesce(ck.total, 0) from issues i`;
const detailJoins = ` left join (select issue_id, string_agg(account_id::text, ',' order by account_id) as ids from card_assignees group by issue_id) ca on ca.issue_id = i.id left join (select issue_id, string_agg(label_id::text, ',' order by label_id) as ids from card_labels group by issue_id) cl on cl.issue_id = i.id left join (select issue_id, count(*) as n from comments group by issue_id) cc on cc.issue_id = i.id left join (select issue_id, count(*) filter (where done) as done, count(*) as total from checklist_items group by issue_id) ck on ck.issue_id = i.id`;
writeFileSync(join(work, 'long-details.sql'), `${joined.replace(' from issues i', details)}${detailJoins} order by i.id asc;\n`);
writeFileSync(join(work, 'reorder.sql'), `with listed as ( select t.id, t.k from unnest('{${column.join(',')}}'::int8[]) with ordinality as t(id, k) ), locked as materialized ( select i.id, i."position", i."status_id" from issues i where i.id = any('{${column.join(',')}}'::int8[]) order by i.id for no key update ), cut as ( select min(l.k) as k from listed l where not exists (select 1 from locked o where o.id = l.id) ), placed as ( select distinct on (l.id) l.id, l.k - 1 as "position" from listed l where l.k < coalesce((select k from cut), 9223372036854775807) order by l.id, l.k desc ), changed as ( select p.id, p."position" from placed p join locked o on o.id = p.id where o."position" <> p."position" or o."status_id" <> ${columnStatus} ), moved as ( update issues i set "position" = c."position", "status_id" = ${columnStatus} from changed c where i.id = c.id returning i.id ) select coalesce((select k from cut), 0), (select count(*) from moved);\n`);

function wrk(path, { conns = 64, thr = 4, script = null, port = srvPort, headers = [] } = {}) {
  const args = ['-t', String(Math.min(thr, conns)), '-c', String(conns), '-d', `${seconds}s`, '--latency'];
  for (const h of headers) args.push('-H', h);
  if (script) args.push('-s', join(work, script));
  args.push(`http://127.0.0.1:${port}${path}`);
  const out = run('wrk', args);
  const rate = Number(/Requests\/sec:\s+([\d.]+)/.exec(out)[1]);
  const pct = {};
  for (const m of out.matchAll(/^\s+(50|99)%\s+([\d.]+)(us|ms|s)\s*$/gm)) {
    const v = Number(m[2]) * (m[3] === 'us' ? 0.001 : m[3] === 's' ? 1000 : 1);
    pct[m[1]] = v;
  }
  const errors = /Non-2xx or 3xx responses: (\d+)/.exec(out);
  if (errors) throw new Error(`wrk ${path}: ${errors[1]} failed responses\n${out}`);
  const requests = Number(/(\d+) requests in/.exec(out)[1]);
  return { rate, requests, p50: pct['50'], p99: pct['99'] };
}

// cpuSeconds is the processor time a process has used so far (user and
// system, from /proc; the kernel counts it in ticks of 1/100 s).
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// pgbench runs one thread per connection, as it is meant to be run for a
// throughput figure: fewer threads than connections cap its rate.
function pgbench(script, clients, extra = []) {
  const out = run(join(pgbin, 'pgbench'), ['-n', '-h', dbHost, '-p', String(pgPort), '-U', 'postgres',
    '-M', 'prepared', '-c', String(clients), '-j', String(clients), '-T', String(seconds),
    '-f', join(work, script), ...extra, 'board']);
  return { rate: Number(/tps = ([\d.]+)/.exec(out)[1]) };
}

const pairs = [
  ['point read', () => wrk('/', { script: 'point.lua' }), () => pgbench('point.sql', poolSize)],
  ['short list', () => wrk('/api/statuses/'), () => pgbench('short.sql', poolSize)],
  ['long list', () => wrk('/api/issues/'), () => pgbench('long.sql', poolSize)],
  ['long list, with details', () => wrk('/api/issues/?include=card'), () => pgbench('long-details.sql', poolSize)],
  // A few people dragging at once, then one alone for the latency figure.
  ['reorder', () => wrk('/api/issues/positions', { conns: 8, script: 'reorder.lua' }), () => pgbench('reorder.sql', 8)],
  ['reorder, 1 connection', () => wrk('/api/issues/positions', { conns: 1, thr: 1, script: 'reorder.lua' }), () => pgbench('reorder.sql', 1)],
  ['small file', () => wrk('/'), () => wrk('/', { port: ngPort })],
  ['large file', () => wrk(`/assets/${bundle}`), () => wrk(`/assets/${bundle}`, { port: ngPort })],
];

// --hold sets everything up, prints where it runs and waits (Ctrl-C ends it):
// for profiling the server under a load of one's own.
if (hold) {
  console.log(`server http://127.0.0.1:${srvPort} (pid ${srv.pid}, ${threads} threads), nginx :${ngPort}, database ${dbHost} port ${pgPort}, scripts in ${work}`);
  await new Promise(() => {});
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const rows = [];
for (const [name, a, b] of pairs) {
  if (only && !only.includes(name.split(/[ ,]/)[0])) continue;
  const as = [], bs = [];
  for (let r = 0; r < reps; r++) { as.push(a()); bs.push(b()); }
  rows.push({
    name, a: median(as.map((x) => x.rate)), b: median(bs.map((x) => x.rate)),
    p50: median(as.map((x) => x.p50)), p99: median(as.map((x) => x.p99)),
  });
}
clearInterval(rssTimer);
try {
  const m = /VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${srv.pid}/status`, 'utf8'));
  if (m) peakKiB = Math.max(peakKiB, Number(m[1]));
} catch {}

const fmt = (n, d = 0) => n.toFixed(d).padStart(10);
console.log(`\nissue-board benchmark, ${nproc} processors, ${new Date().toISOString().slice(0, 10)}, ${reps} run(s) of ${seconds}s per side, pool ${poolSize}, ${threads} server threads and nginx workers, database over ${tcp ? 'TCP' : 'its Unix socket'}`);
console.log('| pair | A req/s | B req/s | A/B | A p50 ms | A p99 ms |');
console.log('|---|---:|---:|---:|---:|---:|');
for (const r of rows) {
  console.log(`| ${r.name} | ${fmt(r.a)} | ${fmt(r.b)} | ${(r.a / r.b).toFixed(2)} | ${r.p50?.toFixed(2)} | ${r.p99?.toFixed(2)} |`);
}
console.log(`\npeak resident memory: ${(peakKiB / 1024).toFixed(1)} MiB; start to "start server": ${startMs.toFixed(1)} ms`);

// Accounts: the open board above against a second server on a database of
// its own, seeded alike, that has accounts (the first account closes a board
// for good, so one server cannot be both). The point read and the short list
// open, and signed in by the admin's session cookie, the admin's personal
// token and an editor's session cookie (an admin's requests skip the check of
// restricted projects, an editor's make it; none is restricted here), in
// turns (the side that starts moves on each round, so a drift of the machine
// falls on every side), medians of each; then the latency of a sign-in (one
// at a time: an Argon2id check each), refused sign-ins, and one Argon2id hash
// at the server's cost, whose parameters are read from the stored hash.
if (!only || only.includes('accounts')) {
  psql('postgres', '-c', 'create database board_accounts');
  const closed = await startServer('srv-accounts', 'board_accounts');
  const again = await seed(closed.base);
  if (again.issueIds.join() !== issueIds.join()) throw new Error('the second board was seeded with other ids');
  const first = await send(closed.base, '/api/accounts/first', {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ name: 'Bench', email: 'bench@example.com', password: 'a bench password' }),
  });
  if (first.status !== 200) throw new Error(`first account: ${first.status} ${await first.text()}`);
  const cookie = /board_session=[^;]+/.exec(first.headers.get('set-cookie'))[0];
  const made = await send(closed.base, '/api/account/tokens', {
    method: 'POST', headers: { 'content-type': 'application/json', cookie },
    body: JSON.stringify({ name: 'bench', scope: 'read' }),
  });
  const token = (await made.json()).data.token;
  const invited = await send(closed.base, '/api/accounts', {
    method: 'POST', headers: { 'content-type': 'application/json', cookie },
    body: JSON.stringify({ name: 'Bench editor', email: 'editor@example.com', role: 'editor' }),
  });
  const accepted = await send(closed.base, '/api/account/link', {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ token: (await invited.json()).data.token, password: 'a bench password' }),
  });
  if (accepted.status !== 200) throw new Error(`editor: ${accepted.status} ${await accepted.text()}`);
  const editor = /board_session=[^;]+/.exec(accepted.headers.get('set-cookie'))[0];
  const sides = [
    ['open', { port: srvPort }, srv.pid],
    ['cookie', { port: closed.port, headers: [`Cookie: ${cookie}`] }, closed.child.pid],
    ['token', { port: closed.port, headers: [`Authorization: Bearer ${token}`] }, closed.child.pid],
    ['editor', { port: closed.port, headers: [`Cookie: ${editor}`] }, closed.child.pid],
  ];
  // Besides the rates, the server's processor time per request: what a
  // request costs it, which a busy machine moves far less than the rate.
  const measure = (path, script, opts, pid) => {
    const before = cpuSeconds(pid);
    const r = wrk(path, { script, ...opts });
    return { ...r, us: ((cpuSeconds(pid) - before) * 1e6) / r.requests };
  };
  const routes = [['point read', '/', 'point.lua'], ['short list', '/api/statuses/', null]];
  const measured = routes.map(([, path, script]) => {
    const runs = Object.fromEntries(sides.map(([side]) => [side, []]));
    for (let r = 0; r < reps; r++) {
      for (let k = 0; k < sides.length; k++) {
        const [side, opts, pid] = sides[(r + k) % sides.length];
        runs[side].push(measure(path, script, opts, pid));
      }
    }
    return runs;
  });
  const signIns = [];
  for (let i = 0; i < 20; i++) {
    const t0 = process.hrtime.bigint();
    const r = await send(closed.base, '/api/session', {
      method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: 'bench@example.com', password: 'a bench password' }),
    });
    await r.text();
    if (r.status !== 200) throw new Error(`sign-in: ${r.status}`);
    signIns.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  // A wrong password and an unknown address, alternately, four of each (the
  // limit allows nine failures from one client address).
  const refused = { known: [], unknown: [] };
  for (let i = 0; i < 8; i++) {
    const kind = i % 2 ? 'unknown' : 'known';
    const t0 = process.hrtime.bigint();
    const r = await send(closed.base, '/api/session', {
      method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: kind === 'known' ? 'bench@example.com' : `nobody${i}@example.com`, password: 'not the password' }),
    });
    await r.text();
    if (r.status !== 401) throw new Error(`refused sign-in: ${r.status}`);
    refused[kind].push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  // One hash on one thread, as the server's hasher runs it (bench/hot_paths.bench.cpp).
  const params = psql('board_accounts', '-A', '-t', '-c',
    "select substring(password_hash from '^[$]argon2id[$]v=[0-9]+[$]([^$]+)') from accounts where email = 'bench@example.com'").trim();
  const hashRuns = quick ? 3 : 9;
  const hashOut = JSON.parse(run(join(buildDir, 'bench_hot_paths'), ['--benchmark_filter=^PasswordHash$',
    `--benchmark_repetitions=${hashRuns}`, '--benchmark_min_time=0.01', '--benchmark_format=json']));
  const hashes = hashOut.benchmarks.filter((b) => b.run_type === 'iteration');
  const hashMs = median(hashes.map((b) => b.real_time)), hashCpuMs = median(hashes.map((b) => b.cpu_time));

  const rate = (xs) => median(xs.map((x) => x.rate)), p50 = (xs) => median(xs.map((x) => x.p50)).toFixed(2);
  const us = (xs) => median(xs.map((x) => x.us));
  const names = sides.map(([side]) => side), signed = names.slice(1);
  console.log(`\naccounts: the open board against one with accounts, ${nproc} processors, ${reps} round(s) of ${seconds}s per side in turns, medians`);
  console.log(`| route | ${names.map((x) => `${x} req/s`).join(' | ')} | ${signed.map((x) => `${x}/open`).join(' | ')} | ${names.map((x) => `${x} p50 ms`).join(' | ')} |`);
  console.log(`|---|${Array(names.length * 2 + signed.length).fill('---:').join('|')}|`);
  const verdicts = [];
  routes.forEach(([name], i) => {
    const runs = measured[i], o = rate(runs.open);
    const ratios = signed.map((x) => rate(runs[x]) / o);
    console.log(`| ${name} | ${names.map((x) => fmt(rate(runs[x]))).join(' | ')} | ${ratios.map((r) => r.toFixed(2)).join(' | ')} | ${names.map((x) => p50(runs[x])).join(' | ')} |`);
    signed.forEach((x, k) => verdicts.push(`${name} by ${x} ${ratios[k] >= 0.9 ? 'within' : 'NOT within'}`));
  });
  console.log(`target, signed in within 10% of open: ${verdicts.join('; ')}`);
  console.log('\n| route | server µs per request: ' + names.join(' | ') + ' |');
  console.log(`|---|${Array(names.length).fill('---:').join('|')}|`);
  routes.forEach(([name], i) => console.log(`| ${name} | ${names.map((x) => us(measured[i][x]).toFixed(1)).join(' | ')} |`));
  const sorted = [...signIns].sort((a, b) => a - b);
  console.log(`\nsign-in (POST /api/session, one at a time, 20): median ${median(signIns).toFixed(1)} ms, slowest ${sorted.at(-1).toFixed(1)} ms`);
  console.log(`refused sign-in, median of 4: wrong password ${median(refused.known).toFixed(1)} ms, unknown address ${median(refused.unknown).toFixed(1)} ms`);
  console.log(`one Argon2id hash (${params}, as stored by the server), one thread, median of ${hashRuns}: ${hashMs.toFixed(1)} ms (processor ${hashCpuMs.toFixed(1)} ms)`);
}
process.exit(0);
