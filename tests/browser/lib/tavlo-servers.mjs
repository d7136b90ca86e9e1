// The real programs for browser tests: the Immich test double with its sample
// library and Tavlo pointed at it, each on a port the OS picks (both print the
// port they bound), in a temporary working directory of their own, stopped by
// process id.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep, waitFor } from './wait.mjs';

const repoRoot = fileURLToPath(new URL('../../../', import.meta.url));

export function binaries(buildDir = process.env.TAVLO_BUILD_DIR ?? 'build') {
  const dir = path.resolve(repoRoot, buildDir);
  return {
    tavlo: path.join(dir, 'tavlo'),
    double: path.join(dir, 'tavlo-immich-double'),
    weather: path.join(dir, 'tavlo-weather-double'),
  };
}

/** False when both programs are built, else the reason to skip. */
export function missingBinaries() {
  const b = binaries();
  const missing = [b.tavlo, b.double, b.weather].filter((f) => !existsSync(f));
  return missing.length === 0 ? false : `not built: ${missing.join(', ')} (run make build)`;
}

function startProcess(file, args, { cwd, env }) {
  const child = spawn(file, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = [];
  child.stdout.on('data', (d) => output.push(String(d)));
  child.stderr.on('data', (d) => output.push(String(d)));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, output, exited, text: () => output.join('') };
}

function running(proc) {
  return proc.child.exitCode === null && proc.child.signalCode === null;
}

async function stopProcess(proc, graceMs = 15000) {
  if (!running(proc)) return;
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

/** Waits for a line of the process's output and gives the first group of the pattern. */
async function announced(proc, pattern, what, timeout) {
  return waitFor(
    () => {
      const m = pattern.exec(proc.text());
      if (m) return m[1];
      if (!running(proc)) throw new Error(`${what}: the program ended`);
      return null;
    },
    { timeout, interval: 50, what },
  );
}

/**
 * Starts the double, then Tavlo pointed at it, both on loopback. `config`
 * (YAML text) is written to config.yaml in Tavlo's working directory; the
 * double's address and key come through the environment. `doubleArgs` are
 * added to the double's arguments (for example --full-size). Tavlo runs in
 * UTC, so that tests can name sleep hours. With `weatherKey`, the weather
 * double runs too, with that API key, and Tavlo asks it for the weather
 * (TAVLO_WEATHER_API_URL); `weatherPlaces` ({"lat,lon": {name, temp, ...}})
 * and `weatherFaults` ({"lat,lon": {kind, status, ...}}) are given to it
 * before Tavlo starts (see tests/weather_double/weather_double.hpp). Gives
 * { url, doubleUrl, weatherUrl, dir, exitStatus(), output(), stopDouble(), startDouble(), stopTavlo(),
 *   restartTavlo(), stop() }.
 */
export async function startTavlo({
  config = '',
  env = {},
  doubleArgs = [],
  apiKey = 'browser-test-key',
  weatherKey = '',
  weatherPlaces = {},
  weatherFaults = {},
} = {}) {
  const bins = binaries();
  const dir = await mkdtemp(path.join(os.tmpdir(), 'tavlo-browser-'));
  const baseEnv = { ...process.env, TZ: 'UTC', TAVLO_LOG_LEVEL: process.env.TAVLO_LOG_LEVEL ?? 'warn' };
  const startDouble = (port) =>
    startProcess(bins.double, ['--port', String(port), '--api-key', apiKey, ...doubleArgs], { cwd: dir, env: baseEnv });
  let double = startDouble(0);
  // A double stopped and started again keeps what it said before.
  const earlierDoubles = [];
  const weather = weatherKey
    ? startProcess(bins.weather, ['--port', '0', '--api-key', weatherKey], { cwd: dir, env: baseEnv })
    : null;
  let tavlo = null;
  const output = () =>
    `--- immich double\n${earlierDoubles.join('')}${double.text()}\n` +
    `--- weather double\n${weather?.text() ?? ''}\n--- tavlo\n${tavlo?.text() ?? ''}`;
  const stop = async () => {
    if (tavlo) await stopProcess(tavlo);
    await stopProcess(double);
    if (weather) await stopProcess(weather);
    await rm(dir, { recursive: true, force: true });
  };
  try {
    // Pictures are made before the double binds its port: give it time under load.
    const doubleUrl = await announced(double, /^Immich double ready url=(\S+)/m, 'the Immich double to serve', 60000);
    const weatherUrl = weather
      ? await announced(weather, /^Weather double ready url=(\S+)/m, 'the weather double to serve', 30000)
      : '';
    if (weatherUrl) env = { TAVLO_WEATHER_API_URL: weatherUrl, ...env };
    const control = async (kind, entries) => {
      for (const [place, body] of Object.entries(entries)) {
        const res = await fetch(`${weatherUrl}/__double/${kind}/${encodeURIComponent(place)}`, {
          method: 'PUT',
          body: JSON.stringify(body),
        });
        if (!res.ok) throw new Error(`weather double: ${kind} ${place}: ${res.status} ${await res.text()}`);
      }
    };
    await control('places', weatherPlaces);
    await control('faults', weatherFaults);
    if (config) await writeFile(path.join(dir, 'config.yaml'), config);
    // Tavlo's video directory goes under the test's own directory.
    const tavloEnv = { ...baseEnv, TMPDIR: dir, TAVLO_IMMICH_URL: doubleUrl, TAVLO_IMMICH_API_KEY: apiKey, ...env };
    // Starts Tavlo on the port (0: one the OS picks) and waits until it answers.
    const launch = async (portWanted) => {
      tavlo = startProcess(bins.tavlo, [], { cwd: dir, env: { ...tavloEnv, TAVLO_PORT: String(portWanted) } });
      const bound = await announced(tavlo, /listening on port[= ](\d+)/, 'tavlo to listen', 30000);
      await waitFor(
        async () => {
          try {
            const res = await fetch(`http://127.0.0.1:${bound}/health`, { signal: AbortSignal.timeout(2000) });
            return res.ok;
          } catch {
            return false;
          }
        },
        { timeout: 20000, interval: 100, what: 'tavlo to answer /health' },
      );
      return bound;
    };
    const port = await launch(0);
    const url = `http://127.0.0.1:${port}/`;
    return {
      url,
      doubleUrl,
      weatherUrl,
      dir,
      output,
      /** Stops the photo server; Tavlo goes on without it. */
      stopDouble: () => stopProcess(double),
      /** Starts the photo server again at its address. */
      async startDouble() {
        await stopProcess(double);
        earlierDoubles.push(double.text());
        double = startDouble(new URL(doubleUrl).port);
        await announced(double, /^Immich double ready url=(\S+)/m, 'the Immich double to serve again', 60000);
      },
      /** null while Tavlo runs, else how it ended. */
      exitStatus: () => (running(tavlo) ? null : { code: tavlo.child.exitCode, signal: tavlo.child.signalCode }),
      /** Stops Tavlo alone, as when its machine goes away; the double stays. */
      stopTavlo: () => stopProcess(tavlo),
      /** Starts Tavlo again on the same port after stopTavlo. */
      restartTavlo: () => launch(port),
      stop,
    };
  } catch (err) {
    const out = output();
    await stop();
    throw new Error(`${err.message}\n${out}`);
  }
}
