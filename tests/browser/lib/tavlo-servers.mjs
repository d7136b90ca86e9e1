// The real programs for browser tests: the Immich test double and Tavlo, each
// on a free loopback port, in a temporary working directory of their own,
// stopped by process id.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep, waitFor } from './wait.mjs';

const repoRoot = fileURLToPath(new URL('../../../', import.meta.url));

export function binaries(buildDir = process.env.TAVLO_BUILD_DIR ?? 'build') {
  const dir = path.resolve(repoRoot, buildDir);
  return { tavlo: path.join(dir, 'tavlo'), double: path.join(dir, 'tavlo-immich-double') };
}

export function haveBinaries() {
  const b = binaries();
  return existsSync(b.tavlo) && existsSync(b.double);
}

/** A port the system had free a moment ago. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port }, () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

function startProcess(file, args, { cwd, env }) {
  const child = spawn(file, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = [];
  child.stdout.on('data', (d) => output.push(String(d)));
  child.stderr.on('data', (d) => output.push(String(d)));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, output, exited };
}

async function stopProcess(proc, graceMs = 10000) {
  if (proc.child.exitCode !== null || proc.child.signalCode !== null) return;
  try {
    process.kill(proc.child.pid, 'SIGTERM');
  } catch {
    return;
  }
  const done = await Promise.race([proc.exited, sleep(graceMs).then(() => null)]);
  if (done === null) {
    try {
      process.kill(proc.child.pid, 'SIGKILL');
    } catch {
      // already gone
    }
    await proc.exited;
  }
}

/**
 * Starts the double, then Tavlo pointed at it. `config` (YAML text) is written
 * to config.yaml in the working directory; the double's address and key also
 * come through the environment. Gives { url, doubleUrl, dir, output(), stop() }.
 */
export async function startTavlo({ config = '', env = {}, apiKey = 'double-default-key' } = {}) {
  const bins = binaries();
  const dir = await mkdtemp(path.join(os.tmpdir(), 'tavlo-browser-'));
  const doublePort = await freePort();
  const baseEnv = { ...process.env, TAVLO_LOG_LEVEL: process.env.TAVLO_LOG_LEVEL ?? 'warn' };
  const double = startProcess(bins.double, ['--port', String(doublePort), '--api-key', apiKey], {
    cwd: dir,
    env: { ...baseEnv, TAVLO_DOUBLE_PORT: String(doublePort), TAVLO_DOUBLE_API_KEY: apiKey },
  });
  let tavlo = null;
  const stop = async () => {
    if (tavlo) await stopProcess(tavlo);
    await stopProcess(double);
    await rm(dir, { recursive: true, force: true });
  };
  try {
    await waitFor(() => accepts(doublePort), { timeout: 15000, what: 'the Immich double to listen' });
    if (config) await writeFile(path.join(dir, 'config.yaml'), config);
    const port = await freePort();
    const doubleUrl = `http://127.0.0.1:${doublePort}`;
    tavlo = startProcess(bins.tavlo, [], {
      cwd: dir,
      env: { ...baseEnv, TAVLO_PORT: String(port), TAVLO_IMMICH_URL: doubleUrl, TAVLO_IMMICH_API_KEY: apiKey, ...env },
    });
    const url = `http://127.0.0.1:${port}/`;
    await waitFor(
      async () => {
        if (tavlo.child.exitCode !== null) throw new Error(`tavlo exited: ${tavlo.output.join('')}`);
        try {
          const res = await fetch(`${url}health`, { signal: AbortSignal.timeout(1000) });
          return res.ok;
        } catch {
          return false;
        }
      },
      { timeout: 20000, interval: 100, what: 'tavlo to answer /health' },
    );
    return { url, doubleUrl, dir, output: () => [...double.output, ...tavlo.output].join(''), stop };
  } catch (err) {
    const out = [...double.output, ...(tavlo?.output ?? [])].join('');
    await stop();
    throw new Error(`${err.message}\n${out}`);
  }
}
