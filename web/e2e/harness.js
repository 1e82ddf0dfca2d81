// Runs the real server against a throwaway PostgreSQL cluster and drives
// the page in Debian's Chromium. Everything started here is stopped by
// stop(), and by an exit hook should the run end early.
import { execFileSync, spawn } from 'node:child_process'
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { chromium } from 'playwright-core'

const sourceDir = process.env.BOARD_SOURCE_DIR ?? new URL('../..', import.meta.url).pathname
const binary = process.env.BOARD_BINARY ?? join(sourceDir, 'build', 'issue-board')
export const buildDir = process.env.BOARD_BUILD_DIR ?? join(sourceDir, 'build')

function findChromium() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir, name)
      if (existsSync(path)) return path
    }
  }
  return '/usr/bin/chromium'
}

// Resolves to a TCP port that nothing listens on right now.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.unref()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// Starts the server on 127.0.0.1:port in `cwd` with the extra environment
// `env`; resolves once it answers "/". onSpawn gets the process, onOutput
// everything it writes.
function spawnServer({ port, cwd, env: extra, onSpawn, onOutput }) {
  const env = { ...process.env, PORT: String(port), HOST: '127.0.0.1', ...extra }
  delete env.APP_NAME
  const child = spawn(binary, [], { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] })
  onSpawn(child)
  let output = ''
  let ready = false
  const base = `http://127.0.0.1:${port}`
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${output}`)), 30_000)
    const fail = (why) => { clearTimeout(timer); reject(new Error(`${why}:\n${output}`)) }
    const take = (d) => { output += d; onOutput(d) }
    child.on('error', (e) => fail(`cannot run ${binary}: ${e.message}`))
    child.on('exit', (code) => fail(`server exited with ${code}`))
    child.stderr.on('data', take)
    child.stdout.on('data', async (d) => {
      take(d)
      if (!output.includes('"msg":"start server"') || ready) return
      ready = true
      // The record is written before the socket opens: wait for the page.
      for (let i = 0; i < 100; i++) {
        try {
          if ((await fetch(`${base}/`)).ok) { clearTimeout(timer); return resolve() }
        } catch { /* not listening yet */ }
        await sleep(100)
      }
      fail('server does not answer')
    })
  })
}

// Sends `signal` to a running server process and resolves when it exited.
function killServer(child, signal) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve()
  const exited = new Promise((resolve) => child.once('exit', resolve))
  try { child.kill(signal) } catch { /* already gone */ }
  return exited
}

// A further server process on the database of a Board (see addInstance).
export class Instance {
  constructor(port, cwd, env) {
    Object.assign(this, { port, cwd, env, base: `http://127.0.0.1:${port}`, process: null, output: '' })
  }

  start() {
    return spawnServer({
      port: this.port, cwd: this.cwd, env: this.env,
      onSpawn: (child) => { this.process = child },
      onOutput: (d) => { this.output += d },
    })
  }

  // Ends the process with `signal`; resolves when it exited.
  stop(signal = 'SIGKILL') {
    return killServer(this.process, signal)
  }

  kill() {
    if (this.process && this.process.exitCode === null && this.process.signalCode === null) {
      try { this.process.kill('SIGKILL') } catch { /* already gone */ }
    }
  }
}

// A PNG image of 2×2 pixels.
export const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==', 'base64')

export class Board {
  // env holds extra environment entries for the server (BOARD_TOKEN, ...);
  // a BOARD_TOKEN there is also sent by api(). config is more YAML for its
  // configuration file (sections besides database), or a function of the
  // board giving it (its port and base are known then); writeConfig
  // changes it.
  constructor({ env = {}, config = '' } = {}) {
    this.env = env
    this.config = config
    this.root = mkdtempSync(join(tmpdir(), 'board-e2e-'))
    // As root the cluster runs as the user postgres, who must reach its folder.
    chmodSync(this.root, 0o755)
    this.pgDir = join(this.root, 'pg')
    this.workDir = join(this.root, 'work')
    this.server = null
    this.instances = []
    this.browser = null
    this.clusterStarted = false
    this.serverOutput = ''
    this.onExit = () => this.stopSync()
    this.onSignal = (signal) => {
      this.stopSync()
      process.exit(signal === 'SIGINT' ? 130 : 143)
    }
    process.on('exit', this.onExit)
    process.on('SIGINT', this.onSignal)
    process.on('SIGTERM', this.onSignal)
  }

  // Runs an SQL text in the board database and returns psql's unaligned
  // output (rows of "|"-separated fields).
  sql(text, database = 'board') {
    return execFileSync(this.psql, ['-h', '127.0.0.1', '-p', String(this.pgPort), '-U', 'postgres', '-d', database,
      '-v', 'ON_ERROR_STOP=1', '-X', '-q', '-A', '-t', '-c', text], { encoding: 'utf8' }).trim()
  }

  async start() {
    this.pgPort = await freePort()
    this.psql = join(execFileSync(join(sourceDir, 'scripts', 'pgbin'), { encoding: 'utf8' }).trim(), 'psql')
    this.clusterStarted = true
    execFileSync(join(sourceDir, 'scripts', 'pg-cluster'), ['start', this.pgDir, String(this.pgPort)], { stdio: 'inherit' })
    // The server applies the schema's migrations to the empty database at start.
    this.sql('create database board', 'postgres')

    mkdirSync(join(this.workDir, 'config'), { recursive: true })
    this.port = await freePort()
    this.base = `http://127.0.0.1:${this.port}`
    this.writeConfig(typeof this.config === 'function' ? this.config(this) : this.config)
    await this.startServer()

    this.browser = await chromium.launch({
      executablePath: findChromium(),
      headless: true,
      timeout: 60_000,
      args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
    })
  }

  // writeConfig writes the configuration file: the database, then `more`
  // (YAML text); a restart reads it.
  writeConfig(more = '') {
    writeFileSync(join(this.workDir, 'config', 'config.yaml'),
      `database: {host: 127.0.0.1, port: "${this.pgPort}", user: postgres, password: "", name: board}\n${more}`)
  }

  startServer() {
    return spawnServer({
      port: this.port, cwd: this.workDir, env: this.env,
      onSpawn: (child) => { this.server = child },
      onOutput: (d) => { this.serverOutput += d },
    })
  }

  // Stops the server with SIGKILL and starts it again on the same port.
  async restartServer() {
    await killServer(this.server, 'SIGKILL')
    await this.startServer()
  }

  // Starts one more instance of the server on another port, on the same
  // database; stop() ends it too.
  async addInstance() {
    const instance = new Instance(await freePort(), this.workDir, this.env)
    this.instances.push(instance)
    await instance.start()
    return instance
  }

  // Stops the database cluster (fast shutdown) and, after `downFor` ms,
  // starts it again on the same port.
  async restartDatabase(downFor = 0) {
    this.stopDatabase()
    await sleep(downFor)
    this.startDatabase()
  }

  // Stops the database cluster (fast shutdown); startDatabase starts it
  // again on the same port.
  stopDatabase() {
    execFileSync(join(sourceDir, 'scripts', 'pg-cluster'), ['stop', this.pgDir], { stdio: 'ignore' })
  }

  startDatabase() {
    execFileSync(join(sourceDir, 'scripts', 'pg-cluster'), ['start', this.pgDir, String(this.pgPort)], { stdio: 'inherit' })
  }

  // Sends a JSON request to the API and returns the decoded envelope.
  async api(method, path, body) {
    const headers = body === undefined ? {} : { 'Content-Type': 'application/json' }
    if (this.env.BOARD_TOKEN) headers.Authorization = `Bearer ${this.env.BOARD_TOKEN}`
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const text = await response.text()
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`)
    return JSON.parse(text).data
  }

  // Attaches a file to card `id`: its name, type and body (a string or a
  // Buffer), as a page uploads one; returns the attachment.
  async attach(id, name, type, body) {
    const headers = { 'X-File-Name': encodeURIComponent(name), 'Content-Type': type }
    if (this.env.BOARD_TOKEN) headers.Authorization = `Bearer ${this.env.BOARD_TOKEN}`
    const response = await fetch(`${this.base}/api/issues/${id}/attachments`, { method: 'POST', headers, body })
    const text = await response.text()
    if (response.status !== 201) throw new Error(`attaching ${name}: ${response.status} ${text}`)
    return JSON.parse(text).data
  }

  // Gives the first card of a seeding (`seeded`, as seed() returns it)
  // every detail: two labels, a due date passed, two comments, a checklist
  // of two items (the first done) and two files, an image (tap.png, PNG)
  // and a text (notes.txt).
  async fillDetails(seeded) {
    const id = seeded.issues[0].id
    const labels = []
    for (const [name, color] of [['bug', 'red'], ['design', 'teal']]) {
      labels.push((await this.api('POST', `/api/projects/${seeded.project.id}/labels`, { name, color })).id)
    }
    await this.api('PUT', `/api/issues/${id}/labels`, { label_ids: labels })
    await this.api('PUT', `/api/issues/${id}/due`, { due: '2020-01-01T00:00:00Z', time: false })
    for (const body of ['**first** look', 'second thoughts']) await this.api('POST', `/api/issues/${id}/comments`, { body })
    await this.api('POST', `/api/issues/${id}/checklist`, { text: 'pack', done: true })
    await this.api('POST', `/api/issues/${id}/checklist`, { text: 'drive' })
    await this.attach(id, 'tap.png', 'image/png', PNG)
    await this.attach(id, 'notes.txt', 'text/plain', 'some notes')
  }

  // Empties the tables and creates the given statuses, one project and the
  // issues ({name, status: index into statuses, position, description}).
  async seed({ statuses = [], issues = [] }) {
    this.sql('truncate issues, statuses, projects restart identity cascade')
    const made = []
    for (const name of statuses) made.push(await this.api('POST', '/api/statuses', { name, description: `${name} column` }))
    const project = await this.api('POST', '/api/projects', { name: 'Website', description: 'the site' })
    const created = []
    for (const issue of issues) {
      created.push(await this.api('POST', '/api/issues', {
        name: issue.name,
        description: issue.description ?? `about ${issue.name}`,
        status_id: made[issue.status].id,
        project_id: project.id,
        position: issue.position ?? 0,
      }))
    }
    return { statuses: made, project, issues: created }
  }

  // Empties the tables and creates, in a few statements, the given statuses,
  // two projects and `count` issues spread evenly over the first `filled`
  // statuses (issue k, from 0, goes to status k mod filled at position
  // k div filled; the projects alternate). Returns the statuses as stored.
  seedMany({ statuses, count, filled = statuses.length }) {
    const names = statuses.map((name) => `('${name.replaceAll("'", "''")}', '${name.replaceAll("'", "''")} column')`)
    this.sql(`truncate issues, statuses, projects restart identity cascade;
      insert into statuses (name, description) select * from (values ${names.join(', ')}) v;
      insert into projects (name, description, key) values ('Website', 'the site', 'WEB'), ('App', 'the app', 'APP');
      insert into issues (name, description, position, project_id, status_id)
        select 'issue ' || k, 'about issue ' || k, k / ${filled}, 1 + k % 2, 1 + k % ${filled}
        from generate_series(0, ${count - 1}) k;
      analyze issues`)
    return this.sql('select id, name from statuses order by position').split('\n').map((line) => {
      const [id, name] = line.split('|')
      return { id: Number(id), name }
    })
  }

  // Opens a new page on the board (of the instance at `base`, by default
  // the first) and records the API requests it makes and the errors written
  // to its console. The live board's own traffic (the change stream and the
  // reads marked with the header x-board-live) is not recorded, nor the
  // page's question who is signed in (GET /api/session, the account store's). `prepare`
  // gets the page before it loads (to route its requests); `viewport` sets
  // its size ({width, height}, 1400×900 by default), `touch` makes it a
  // phone's (touch events, mobile viewport); `path` is what it opens;
  // `context` holds more options of the browser context.
  async open(base = this.base, { prepare, viewport = { width: 1400, height: 900 }, touch = false, path = '/', context: more = {} } = {}) {
    const context = await this.browser.newContext({ viewport, ...(touch ? { hasTouch: true, isMobile: true } : {}), ...more })
    const page = await context.newPage()
    if (prepare) await prepare(page)
    const requests = []
    page.on('request', (r) => {
      const url = new URL(r.url())
      if (url.pathname === '/api/events' || r.headers()['x-board-live']) return
      if (url.pathname === '/api/session' && r.method() === 'GET') return
      if (url.pathname.startsWith('/api/')) {
        requests.push({ method: r.method(), path: url.pathname, redirected: r.redirectedFrom() !== null, body: r.postData() })
      }
    })
    const errors = []
    page.on('pageerror', (e) => errors.push(String(e)))
    page.on('console', (m) => { if (m.type() === 'error' && !streamMissing(m)) errors.push(m.text()) })
    await page.goto(base + path)
    return { page, context, requests, errors }
  }

  // Closes the browser with every context and page opened on it, then ends
  // the servers and the database.
  async stop() {
    try { await this.browser?.close() } catch { /* already gone */ }
    this.browser = null
    this.stopSync()
  }

  stopSync() {
    for (const instance of this.instances) instance.kill()
    this.instances = []
    if (this.server && this.server.exitCode === null && this.server.signalCode === null) {
      try { this.server.kill('SIGKILL') } catch { /* already gone */ }
    }
    this.server = null
    if (this.clusterStarted) {
      this.clusterStarted = false
      try { execFileSync(join(sourceDir, 'scripts', 'pg-cluster'), ['stop', this.pgDir], { stdio: 'ignore' }) } catch { /* best effort */ }
    }
    try { rmSync(this.root, { recursive: true, force: true }) } catch { /* best effort */ }
    process.off('exit', this.onExit)
    process.off('SIGINT', this.onSignal)
    process.off('SIGTERM', this.onSignal)
  }
}

// Polls fn until it returns a truthy value, or fails after `ms`.
export async function until(fn, what, ms = 10_000) {
  const end = Date.now() + ms
  let last
  while (Date.now() < end) {
    last = await fn()
    if (last) return last
    await sleep(50)
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`)
}

// Whether a console message is the 404 answer of a server build without
// the change stream to the page's request for it (not an error of the page).
export function streamMissing(message) {
  const url = message.location()?.url || 'about:blank'
  return new URL(url).pathname === '/api/events' && message.text().includes('(Not Found)')
}

// Whether the server at `base` serves the change stream: GET /api/events
// answers 200 with the type text/event-stream (the stream is left at once).
export async function servesEvents(base) {
  const abort = new AbortController()
  const timer = setTimeout(() => abort.abort(), 5000)
  try {
    const response = await fetch(`${base}/api/events`, { signal: abort.signal })
    const type = response.headers.get('content-type') ?? ''
    return response.status === 200 && type.startsWith('text/event-stream')
  } catch {
    return false
  } finally {
    clearTimeout(timer)
    abort.abort()
  }
}

// Whether this server build serves a route: false when `method path`
// answers 404 or 405 to an empty JSON object.
export async function serves(base, method, path) {
  const response = await fetch(`${base}${path}`, { method, headers: { 'Content-Type': 'application/json' }, body: '{}' })
  await response.arrayBuffer()
  return response.status !== 404 && response.status !== 405
}

// Locators of the board: a column by its status name, its cards, a card
// by its name, the names of a column's cards.
export const locate = {
  column: (page, name) =>
    page.locator('.v-col > .v-sheet').filter({ has: page.locator('.v-toolbar .text-uppercase', { hasText: new RegExp(`^${name}$`) }) }),
  cards: (col) => col.locator('.v-list-item.mb-1'),
  card: (col, name) => col.locator('.v-list-item.mb-1').filter({ has: col.page().locator('.text-body-1', { hasText: new RegExp(`^${name}$`) }) }),
  names: (col) => col.locator('.v-list-item.mb-1 .text-body-1').allTextContents(),
  count: async (col) => (await col.locator('.v-toolbar .v-chip').textContent()).trim(),
  // A phone's tab of a column, by its status name.
  tab: (page, name) => page.locator('.column-tabs .v-tab').filter({ has: page.locator('.text-uppercase', { hasText: new RegExp(`^${name}$`) }) }),
}

// Shows the column of status `name` as a person does: on a phone (where
// the board shows one column under its tabs) by tapping its tab; wider
// boards show every column already.
export async function showColumn(page, name) {
  const tabs = page.locator('.column-tabs')
  if (!(await tabs.count())) return
  await locate.tab(page, name).tap()
  await locate.column(page, name).waitFor()
}

// A finger on the touch screen of `page` (whose context has touch), moved
// as a person moves it: `down` at a page point, `move` in steps of about
// 20 px (or in `steps` steps), `up`.
export async function finger(page) {
  const cdp = await page.context().newCDPSession(page)
  let at = null
  const send = (type, point) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: point ? [{ x: point.x, y: point.y }] : [] })
  return {
    async down(x, y) { at = { x, y }; await send('touchStart', at) },
    async move(x, y, steps = Math.max(1, Math.ceil(Math.hypot(x - at.x, y - at.y) / 20))) {
      const from = at
      for (let k = 1; k <= steps; k++) {
        at = { x: from.x + ((x - from.x) * k) / steps, y: from.y + ((y - from.y) * k) / steps }
        await send('touchMove', at)
      }
    },
    async up() { await send('touchEnd'); at = null; await cdp.detach() },
  }
}

// Swipes sideways over the middle of `target` (a locator): `dx` px (to the
// left when negative) in four moves, as quickly as the browser takes them.
export async function swipe(page, target, dx) {
  const box = await target.boundingBox()
  const [x, y] = [box.x + box.width / 2 - dx / 2, box.y + box.height / 2]
  const touch = await finger(page)
  await touch.down(x, y)
  await touch.move(x + dx, y, 4)
  await touch.up()
}

// Drags `source` (a locator) with a finger, as a person does on a phone:
// holds it for `hold` ms, moves in steps of about 20 px to the page point
// (x, y), stays there until `shown` (a function of the page) says the
// drop target shows (a few moves of a pixel, 40 at the most) and lifts it.
export async function touchDrag(page, source, x, y, { hold = 600, shown }) {
  const from = await source.boundingBox()
  const touch = await finger(page)
  await touch.down(from.x + from.width / 2, from.y + from.height / 2)
  await sleep(hold)
  await touch.move(x, y)
  for (let k = 0; k < 40 && !(await shown(page)); k++) await touch.move(x, y + (k % 2) + 1)
  await touch.up()
}

// Drags `source` (a locator, usually a card's handle) with the mouse, as a
// person does: presses on its middle, moves in steps of about 20 px to the
// page point (x, y), stays there until the card's place shows in the list
// under the pointer (a few moves of a pixel, 40 at the most) and lets go.
export async function mouseDrag(page, source, x, y) {
  const from = await source.boundingBox()
  const [sx, sy] = [from.x + from.width / 2, from.y + from.height / 2]
  await page.mouse.move(sx, sy)
  await page.mouse.down()
  const steps = Math.max(5, Math.ceil(Math.hypot(x - sx, y - sy) / 20))
  await page.mouse.move(x, y, { steps })
  // As a person does, let go once the card's place shows in the list under
  // the pointer: the browser's drag events come at their own pace, and a
  // release before the last of them would drop where the pointer was before.
  const shown = () => page.evaluate(([px, py]) => {
    const list = document.elementFromPoint(px, py)?.closest('.column-cards')
    return !list || list.querySelector('.sortable-ghost') !== null
  }, [x, y])
  for (let k = 0; k < 40 && !(await shown()); k++) await page.mouse.move(x, y + (k % 2) + 1)
  await page.mouse.move(x, y + 1)
  await page.mouse.up()
}

const axeSource = new URL('../node_modules/axe-core/axe.min.js', import.meta.url).pathname

// Runs axe-core over the page and returns its serious and critical
// findings as {id, impact, targets}. axe is added with a script tag; the
// page's policy refuses inline scripts, so where the tag did not run its
// text is evaluated instead (as the debugging protocol does, the policy
// stays as it is). Throws when axe could not be added.
export async function axeFindings(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) {
    await page.addScriptTag({ path: axeSource }).catch(() => {})
    if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(readFileSync(axeSource, 'utf8'))
    if (!(await page.evaluate(() => typeof window.axe === 'object'))) throw new Error('axe-core could not be added to the page')
  }
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] })
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => ({ id: v.id, impact: v.impact, targets: v.nodes.map((n) => `${n.target.join(' ')} ${n.html.slice(0, 160)}: ${n.failureSummary}`) }))
  })
}

// Waits until nothing moves in or out (a running animation, a transition's
// classes), then gives the controls a finger may touch that show in the
// window (buttons, links, fields, checkboxes and radios, tabs, menu items
// and options, focusable cards and toolbars, cards' names) and are smaller
// than 44×44 px, each as "tag.class "name" W×H". A control counts by its
// own box or by the larger box that takes its taps: an input's field, the
// circle of a checkbox or radio, a label around it.
export async function smallTargets(page) {
  await until(() => page.evaluate(() => !document.getAnimations().some((a) => a.playState === 'running') &&
    ![...document.querySelectorAll('*')].some((el) => [...el.classList].some((k) => /-(enter|leave)-(active|from|to)$/.test(k)))), 'the transitions')
  return page.evaluate(() => {
    const selector = 'button, a[href], input:not([type=hidden]), select, textarea, [role=button], [role=tab], [role=menuitem], [role=option], [role=checkbox], [role=radio], [role=switch], [tabindex="0"], .card-name'
    const choice = (el) => el.matches('input[type=checkbox], input[type=radio]')
    const target = (el) => {
      const own = el.getBoundingClientRect()
      const around = el.matches('input, select, textarea') ? el.closest('.v-field, .v-selection-control__input, label') : null
      const padded = around?.getBoundingClientRect()
      return padded && padded.width * padded.height > own.width * own.height ? padded : own
    }
    return [...document.querySelectorAll(selector)]
      .filter((el) => el.getClientRects().length && getComputedStyle(el).visibility !== 'hidden' &&
        (choice(el) || getComputedStyle(el).opacity !== '0'))
      .map((el) => ({ el, box: target(el) }))
      .filter(({ box }) => box.right > 0 && box.bottom > 0 && box.left < innerWidth && box.top < innerHeight)
      .filter(({ box }) => box.width < 43.5 || box.height < 43.5)
      .map(({ el, box }) => `${el.tagName.toLowerCase()}.${el.className} "${(el.getAttribute('aria-label') ?? el.textContent).trim().slice(0, 30)}" ${Math.round(box.width)}×${Math.round(box.height)}`)
  })
}

// What lies beyond the window: each open dialog whose box is wider or
// taller than the window (or reaches past it), as "class W×H at X,Y", and
// "the page scrolls sideways" when it does.
export function beyondWindow(page) {
  return page.evaluate(() => {
    const out = [...document.querySelectorAll('.v-overlay--active .v-overlay__content')]
      .filter((el) => el.getClientRects().length)
      .map((el) => ({ el, box: el.getBoundingClientRect() }))
      .filter(({ box }) => box.left < -0.5 || box.top < -0.5 || box.right > innerWidth + 0.5 || box.bottom > innerHeight + 0.5)
      .map(({ el, box }) => `${el.firstElementChild?.className ?? el.className} ${Math.round(box.width)}×${Math.round(box.height)} at ${Math.round(box.left)},${Math.round(box.top)}`)
    const root = document.scrollingElement
    if (root.scrollWidth > root.clientWidth) out.push('the page scrolls sideways')
    return out
  })
}

// Sends a JSON request to the server at `base` as the holder of `cookie`
// (a session's "board_session=…"): {status, body}, the envelope decoded
// (or the text of another answer).
export async function asSession(base, cookie, method, path, body) {
  const r = await fetch(`${base}${path}`, {
    method,
    headers: { cookie, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await r.text()
  const json = (r.headers.get('content-type') ?? '').startsWith('application/json')
  return { status: r.status, body: json ? JSON.parse(text) : text }
}

// The session cookie ("board_session=…") an answer sets.
export const sessionOf = (response) => /board_session=[^;]+/.exec(response.headers.get('set-cookie'))[0]

// Makes the first account (an admin) of the open board at `base`: the
// account with its session's `cookie`.
export async function firstAccount(base, { name, email, password }) {
  const r = await fetch(`${base}/api/accounts/first`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ name, email, password }),
  })
  if (r.status !== 200) throw new Error(`the first account: ${r.status} ${await r.text()}`)
  return { ...(await r.json()).data.account, cookie: sessionOf(r) }
}

// Has the admin of `adminCookie` invite an account `name` with its
// board-wide role (address: the first word of the name, in lower case, at
// example.com), and sets its password ("NAME's password") through the
// link: the account with its session's `cookie`.
export async function invite(base, adminCookie, name, role) {
  const invited = await asSession(base, adminCookie, 'POST', '/api/accounts', { name, email: `${name.split(' ')[0].toLowerCase()}@example.com`, role })
  if (invited.status !== 200) throw new Error(`inviting ${name}: ${invited.status} ${JSON.stringify(invited.body)}`)
  const r = await fetch(`${base}/api/account/link`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ token: invited.body.data.token, password: `${name}'s password` }),
  })
  if (r.status !== 200) throw new Error(`the link of ${name}: ${r.status}`)
  return { ...invited.body.data, cookie: sessionOf(r) }
}
