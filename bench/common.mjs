// What the benchmarks share: running a tool, a free loopback port and a
// throwaway PostgreSQL cluster holding the board's schema.
import { execFileSync } from 'node:child_process';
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
// database "board" with the schema and pushes its stop onto cleanups.
// psql(db, ...args) runs psql there over loopback TCP.
export async function startDatabase(dir, cleanups) {
  const pgbin = run(join(root, 'scripts/pgbin')).trim();
  const pgPort = await freePort();
  const pgDir = join(dir, 'pg');
  run(join(root, 'scripts/pg-cluster'), ['start', pgDir, String(pgPort)]);
  cleanups.push(() => run(join(root, 'scripts/pg-cluster'), ['stop', pgDir]));
  const psql = (db, ...args) => run(join(pgbin, 'psql'),
    ['-X', '-q', '-h', '127.0.0.1', '-p', String(pgPort), '-U', 'postgres', '-d', db, '-v', 'ON_ERROR_STOP=1', ...args]);
  psql('postgres', '-c', 'create database board');
  psql('board', '-f', join(root, 'db/schema.sql'));
  return { pgbin, pgPort, pgDir, psql };
}
