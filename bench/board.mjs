// The browser benchmark of the board: for 1,000, 10,000 and 50,000 cards
// over five columns (seeded in one SQL statement) it opens the board in
// headless Chromium at 1600x1000 against the release server and prints,
// as medians of `reps` page loads, the time from navigation until every
// column shows its count and can be dragged from, the JS heap after a
// garbage collection, the bytes on the wire for the page (document and
// assets) and for the issue list, and the time from the drop of a card
// taken from a scrolled position into another column until the order is
// answered (with the server's share: request sent to first byte). Those
// rows run on the open board, as they always did.
// Then it makes the board one with accounts (bench/cards.mjs) and sets
// 10,000 cards with their details (two labels, an assignee, a due date and
// a checklist of 5 items, 3 done, on each; a limit on each column) against
// the same cards and columns without them, both signed in as the same
// account, the two sides taking turns in each repetition (the side that
// starts moves each time); the same figures for both, each with its target
// and whether it was met. On the side with details it also opens the
// details of a card with 50 comments and 5 images and applies the searches
// of SEARCHES (how both are timed: bench/cards.mjs).
// Run by bench/run.mjs (`make bench`, or alone with `--only board`), or
// as `node bench/board.mjs [--build DIR] [--quick]`.
import { join, resolve } from 'node:path'
import { DETAILED, PEOPLE, LABELS, WIP_LIMIT, detailsShown, searchShown, seedDetails, signIn } from './cards.mjs'

const root = resolve(new URL('..', import.meta.url).pathname)
const SIZES = [1000, 10000, 50000]
const COLUMNS = ['todo', 'doing', 'review', 'testing', 'done']

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

// Records, per request, the URL, the bytes received on the wire and the
// bytes of the decoded body.
async function recordNetwork(cdp) {
  const urls = new Map()
  const wire = new Map()
  const body = new Map()
  cdp.on('Network.requestWillBeSent', (e) => urls.set(e.requestId, e.request.url))
  cdp.on('Network.dataReceived', (e) => body.set(e.requestId, (body.get(e.requestId) ?? 0) + e.dataLength))
  cdp.on('Network.loadingFinished', (e) => wire.set(e.requestId, e.encodedDataLength))
  await cdp.send('Network.enable')
  return (match) => {
    let onWire = 0
    let decoded = 0
    for (const [id, url] of urls) {
      if (!match(new URL(url).pathname)) continue
      onWire += wire.get(id) ?? 0
      decoded += body.get(id) ?? 0
    }
    return { onWire, decoded }
  }
}

// Resolves to the page's clock (ms since navigation) when every column
// shows `perColumn` in its chip (or "perColumn / limit" for a column with a
// limit of cards), has a drag handle and its drag-and-drop container is
// bound.
function shownAt(page, perColumn) {
  return page.waitForFunction((want) => {
    const sheets = [...document.querySelectorAll('.v-col > .v-sheet')]
    if (sheets.length !== 5) return false
    const ready = sheets.every((sheet) => {
      const container = sheet.querySelector('.v-list > div')
      const count = sheet.querySelector('.v-chip')?.textContent.trim()
      return (count === String(want) || count?.startsWith(`${want} / `)) &&
        sheet.querySelector('.handle') && container && Object.keys(container).some((k) => k.startsWith('Sortable'))
    })
    return ready && performance.now()
  }, perColumn, { polling: 'raf', timeout: 120_000 }).then((h) => h.jsonValue())
}

const columnOf = (page, name) =>
  page.locator('.v-col > .v-sheet').filter({ has: page.locator('.v-toolbar .text-uppercase', { hasText: new RegExp(`^${name}$`) }) })
const cardOf = (col, name) =>
  col.locator('.v-list-item.mb-1').filter({ has: col.page().locator('.text-body-1', { hasText: new RegExp(`^${name}$`) }) })

// Scrolls the first column until the named card is rendered, drags it onto
// the first card of the second column and returns the time from the drop
// to the answer, and the server's share of it.
async function dropFromScrolled(page, name) {
  const [from, to] = [columnOf(page, COLUMNS[0]), columnOf(page, COLUMNS[1])]
  const list = from.locator('.v-list').first()
  for (let i = 0; i < 200 && !(await cardOf(from, name).count()); i++) {
    await list.evaluate((el) => { el.scrollTop = el.scrollHeight })
    await page.waitForTimeout(20)
  }
  const source = cardOf(from, name).locator('.handle')
  await source.scrollIntoViewIfNeeded()
  const a = await source.boundingBox()
  const b = await to.locator('.v-list-item.mb-1').first().boundingBox()
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2)
  await page.mouse.down()
  for (let k = 1; k <= 10; k++) await page.mouse.move(a.x + ((b.x + b.width / 2) - a.x) * k / 10, a.y + ((b.y + 4) - a.y) * k / 10)
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/issues/positions'), { timeout: 60_000 })
  const started = Date.now()
  await page.mouse.up()
  const response = await answered
  const total = Date.now() - started
  const timing = response.request().timing()
  if (response.status() !== 200) throw new Error(`the order was answered ${response.status()}`)
  return { total, server: timing.responseStart - timing.requestStart }
}

// The searches timed on the board with details: one of each condition, a
// free word, and all of them at once.
const SEARCHES = [
  `label:${LABELS[0]} assignee:me due:week 4`,
  'assignee:me',
  `assignee:${PEOPLE[0].split(' ')[0].toLowerCase()}`,
  `label:${LABELS[0]}`,
  'due:overdue',
  'due:week',
  'has:attachment',
  '42',
]

// One page load of a board of `size` cards, signed in with the session
// `session` when given; with `details`, the dialog and the searches too.
async function measure(board, size, rep, { session = null, details = false } = {}) {
  const context = await board.browser.newContext({ viewport: { width: 1600, height: 1000 } })
  try {
    if (session) await context.addCookies([{ name: 'board_session', value: session, url: board.base }])
    const page = await context.newPage()
    const cdp = await context.newCDPSession(page)
    const bytes = await recordNetwork(cdp)
    await page.goto(board.base + '/')
    const shown = await shownAt(page, size / COLUMNS.length)
    await cdp.send('HeapProfiler.collectGarbage')
    const { usedSize } = await cdp.send('Runtime.getHeapUsage')
    const pageBytes = bytes((path) => !path.startsWith('/api/'))
    const listBytes = bytes((path) => path === '/api/issues/')
    const more = {}
    if (details) {
      more.dialog = await detailsShown(page, DETAILED.name, DETAILED)
      for (const text of SEARCHES) {
        const { ms, shown } = await searchShown(page, text)
        more[`search ${text}`] = ms
        more[`found ${text}`] = shown
      }
    }
    // Card k of the first column is issue 5k; each load drags another one.
    const drop = await dropFromScrolled(page, `issue ${COLUMNS.length * (60 + 10 * rep)}`)
    return { shown, heap: usedSize / 2 ** 20, page: pageBytes.onWire, list: listBytes.onWire, listBody: listBytes.decoded, ...drop, ...more }
  } finally {
    await context.close()
  }
}

// The medians of each figure of `runs` (objects of the same keys).
const medians = (runs) => Object.fromEntries(Object.keys(runs[0]).map((key) => [key, median(runs.map((r) => r[key]))]))

const kib = (n) => (n / 1024).toFixed(n < 10240 ? 1 : 0)
const thousands = (n) => n.toLocaleString('en-US')
// A figure against its target (at most `limit`): "met" or "missed by …".
const verdict = (value, limit, unit, digits = 0) =>
  value <= limit ? 'met' : `missed by ${(value - limit).toFixed(digits)}${unit}`

// The open board: 1,000, 10,000 and 50,000 plain cards.
async function benchOpen(board, reps) {
  const rows = []
  for (const size of SIZES) {
    const runs = []
    for (let rep = 0; rep < reps; rep++) {
      // Every load starts from the seeded board: the drops change it.
      board.seedMany({ statuses: COLUMNS, count: size })
      runs.push(await measure(board, size, rep))
    }
    rows.push({ size, ...medians(runs) })
  }
  console.log(`\nboard in headless Chromium 1600x1000, ${COLUMNS.length} columns, medians of ${reps} page load(s)`)
  console.log('| cards | shown and draggable ms | JS heap MiB | page KiB on the wire | list KiB on the wire (decoded) | drop → answered ms (server) |')
  console.log('|---:|---:|---:|---:|---:|---:|')
  for (const r of rows) {
    console.log(`| ${thousands(r.size)} | ${r.shown.toFixed(0)} | ${r.heap.toFixed(1)} | ${kib(r.page)} | ${kib(r.list)} (${kib(r.listBody)}) | ${r.total.toFixed(0)} (${r.server.toFixed(0)}) |`)
  }
  return rows
}

// The board with accounts: DETAILS_SIZE cards with details against the
// same without, in turns, signed in as the same account.
const DETAILS_SIZE = 10000
const TARGETS = { shown: 1000, heap: 150, wire: 15, drop: 100, dialog: 200, search: 50 }

async function benchDetails(board, reps) {
  const session = await signIn(board)
  const sides = { plain: [], details: [] }
  for (let rep = 0; rep < reps; rep++) {
    for (const side of rep % 2 ? ['details', 'plain'] : ['plain', 'details']) {
      board.seedMany({ statuses: COLUMNS, count: DETAILS_SIZE })
      if (side === 'details') seedDetails(board)
      sides[side].push(await measure(board, DETAILS_SIZE, rep, { session, details: side === 'details' }))
    }
  }
  const plain = medians(sides.plain)
  const details = medians(sides.details)
  const share = (r) => (100 * r.list) / r.listBody
  // Each figure: its name, its target and its cell for one side.
  const rows = [
    ['shown and draggable', `≤ ${thousands(TARGETS.shown)} ms`, (r) => `${r.shown.toFixed(0)} ms, ${verdict(r.shown, TARGETS.shown, ' ms')}`],
    ['JS heap after a GC', `≤ ${TARGETS.heap} MiB`, (r) => `${r.heap.toFixed(1)} MiB, ${verdict(r.heap, TARGETS.heap, ' MiB', 1)}`],
    ['issue list on the wire (of its size)', `≤ ${TARGETS.wire}%`,
      (r) => `${kib(r.list)} KiB of ${thousands(Math.round(r.listBody / 1024))} KiB (${share(r).toFixed(1)}%), ${verdict(share(r), TARGETS.wire, ' points', 1)}`],
    ['drop → answered (server)', `≤ ${TARGETS.drop} ms`, (r) => `${r.total.toFixed(0)} ms (${r.server.toFixed(0)}), ${verdict(r.total, TARGETS.drop, ' ms')}`],
  ]
  console.log(`\nboard of ${thousands(DETAILS_SIZE)} cards, ${COLUMNS.length} columns, signed in: with details (2 labels, 1 assignee, a due date, 5 checklist items on each card; a limit of ${thousands(WIP_LIMIT)} on each column) and without, in turns, medians of ${reps} page load(s) each`)
  console.log('| figure | target | without details | with details |')
  console.log('|---|---|---|---|')
  for (const [name, target, cell] of rows) console.log(`| ${name} | ${target} | ${cell(plain)} | ${cell(details)} |`)
  console.log(`page on the wire: ${kib(plain.page)} KiB without details, ${kib(details.page)} KiB with`)

  console.log(`\ncard details (${DETAILED.comments} comments, ${DETAILED.attachments} images), click → shown, median of ${reps}: ${details.dialog.toFixed(0)} ms (target ≤ ${TARGETS.dialog} ms: ${verdict(details.dialog, TARGETS.dialog, ' ms')})`)
  console.log(`\nsearch at ${thousands(DETAILS_SIZE)} cards with details, applied → rendered, medians of ${reps}`)
  console.log('| search | cards shown | ms | target | |')
  console.log('|---|---:|---:|---|---|')
  for (const text of SEARCHES) {
    const ms = details[`search ${text}`]
    console.log(`| \`${text}\` | ${thousands(details[`found ${text}`])} | ${ms.toFixed(1)} | ≤ ${TARGETS.search} ms | ${verdict(ms, TARGETS.search, ' ms', 1)} |`)
  }
  return { plain, details }
}

export async function benchBoard({ buildDir = join(root, 'build-release'), reps = 3 } = {}) {
  process.env.BOARD_BINARY = join(buildDir, 'issue-board')
  process.env.BOARD_SOURCE_DIR = root
  const { Board } = await import('../web/e2e/harness.js')
  const board = new Board()
  await board.start()
  try {
    // The open rows first: the first account closes the board for good.
    const open = await benchOpen(board, reps)
    const details = await benchDetails(board, reps)
    return { open, details }
  } finally {
    await board.stop()
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const arg = (name) => { const i = process.argv.indexOf(name); return i >= 0 ? process.argv[i + 1] : null }
  await benchBoard({ buildDir: resolve(arg('--build') ?? join(root, 'build-release')), reps: process.argv.includes('--quick') ? 1 : 3 })
  process.exit(0)
}
