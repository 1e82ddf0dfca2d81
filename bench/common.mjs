// What the benchmarks share: running a tool, a free loopback port and a
// throwaway PostgreSQL cluster holding the board's schema (made by the server).
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import net from 'node:net';

export const root = resolve(new URL('..', import.meta.url).pathname);

// run runs a tool to its end and returns what it printed; throws when it fails.
export function run(cmd, args, opts = {}) {
  return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...opts });
}

export function freePort() {
  return new Promise((res) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

// startDatabase starts a cluster in dir/pg on a free port, creates the
// database "board", has the server binary give it the schema and pushes its
// stop onto cleanups. psql(db, ...args) runs psql there over loopback TCP.
export async function startDatabase(dir, cleanups, binary) {
  const pgbin = run(join(root, 'scripts/pgbin')).trim();
  const pgPort = await freePort();
  const pgDir = join(dir, 'pg');
  run(join(root, 'scripts/pg-cluster'), ['start', pgDir, String(pgPort)]);
  cleanups.push(() => run(join(root, 'scripts/pg-cluster'), ['stop', pgDir]));
  const psql = (db, ...args) => run(join(pgbin, 'psql'),
    ['-X', '-q', '-h', '127.0.0.1', '-p', String(pgPort), '-U', 'postgres', '-d', db, '-v', 'ON_ERROR_STOP=1', ...args]);
  psql('postgres', '-c', 'create database board');
  await migrate(binary, pgPort, join(dir, 'migrate'));
  return { pgbin, pgPort, pgDir, psql };
}

// migrate runs the server once on the database of pgPort, from the folder
// dir, until it listens: it applies the schema's migrations at start, so the
// database then holds the schema as every server makes it.
async function migrate(binary, pgPort, dir) {
  mkdirSync(join(dir, 'config'), { recursive: true });
  writeFileSync(join(dir, 'config/config.yaml'),
    `database:\n  host: 127.0.0.1\n  port: "${pgPort}"\n  user: postgres\n  password: ""\n  name: board\n`);
  const child = spawn(binary, [], {
    cwd: dir, env: { ...process.env, PORT: String(await freePort()), HOST: '127.0.0.1' },
    stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((res, rej) => {
    let out = '';
    const timer = setTimeout(() => rej(new Error(`migrating: the server did not start\n${out}`)), 30_000);
    child.on('exit', (code) => { clearTimeout(timer); rej(new Error(`migrating: the server exited with ${code}\n${out}`)); });
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('"msg":"start server"')) { clearTimeout(timer); child.removeAllListeners('exit'); child.kill('SIGKILL'); res(); }
    });
  });
}
