// The browser benchmark of the board: for 1,000, 10,000 and 50,000 cards
// over five columns (seeded in one SQL statement) it opens the board in
// headless Chromium at 1600x1000 against the release server and prints,
// as medians of `reps` page loads, the time from navigation until every
// column shows its count and can be dragged from, the JS heap after a
// garbage collection, the bytes on the wire for the page (document and
// assets) and for the issue list, and the time from the drop of a card
// taken from a scrolled position into another column until the order is
// answered (with the server's share: request sent to first byte).
// Run by bench/run.mjs (`make bench`, or alone with `--only board`), or
// as `node bench/board.mjs [--build DIR] [--quick]`.
import { join, resolve } from 'node:path'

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
// shows `perColumn` in its chip, has a drag handle and its drag-and-drop
// container is bound.
function shownAt(page, perColumn) {
  return page.waitForFunction((want) => {
    const sheets = [...document.querySelectorAll('.v-col > .v-sheet')]
    if (sheets.length !== 5) return false
    const ready = sheets.every((sheet) => {
      const container = sheet.querySelector('.v-list > div')
      return sheet.querySelector('.v-chip')?.textContent.trim() === String(want) &&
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

async function measure(board, size, rep) {
  const context = await board.browser.newContext({ viewport: { width: 1600, height: 1000 } })
  try {
    const page = await context.newPage()
    const cdp = await context.newCDPSession(page)
    const bytes = await recordNetwork(cdp)
    await page.goto(board.base + '/')
    const shown = await shownAt(page, size / COLUMNS.length)
    await cdp.send('HeapProfiler.collectGarbage')
    const { usedSize } = await cdp.send('Runtime.getHeapUsage')
    const pageBytes = bytes((path) => !path.startsWith('/api/'))
    const listBytes = bytes((path) => path === '/api/issues/')
    // Card k of the first column is issue 5k; each load drags another one.
    const drop = await dropFromScrolled(page, `issue ${COLUMNS.length * (60 + 10 * rep)}`)
    return { shown, heap: usedSize / 2 ** 20, page: pageBytes.onWire, list: listBytes.onWire, listBody: listBytes.decoded, ...drop }
  } finally {
    await context.close()
  }
}

export async function benchBoard({ buildDir = join(root, 'build-release'), reps = 3 } = {}) {
  process.env.BOARD_BINARY = join(buildDir, 'issue-board')
  process.env.BOARD_SOURCE_DIR = root
  const { Board } = await import('../web/e2e/harness.js')
  const board = new Board()
  await board.start()
  const rows = []
  try {
    for (const size of SIZES) {
      const runs = []
      for (let rep = 0; rep < reps; rep++) {
        // Every load starts from the seeded board: the drops change it.
        board.seedMany({ statuses: COLUMNS, count: size })
        runs.push(await measure(board, size, rep))
      }
      const m = (key) => median(runs.map((r) => r[key]))
      rows.push({ size, shown: m('shown'), heap: m('heap'), page: m('page'), list: m('list'), listBody: m('listBody'), total: m('total'), server: m('server') })
    }
  } finally {
    await board.stop()
  }
  const kib = (n) => (n / 1024).toFixed(n < 10240 ? 1 : 0)
  console.log(`\nboard in headless Chromium 1600x1000, ${COLUMNS.length} columns, medians of ${reps} page load(s)`)
  console.log('| cards | shown and draggable ms | JS heap MiB | page KiB on the wire | list KiB on the wire (decoded) | drop → answered ms (server) |')
  console.log('|---:|---:|---:|---:|---:|---:|')
  for (const r of rows) {
    console.log(`| ${r.size.toLocaleString('en-US')} | ${r.shown.toFixed(0)} | ${r.heap.toFixed(1)} | ${kib(r.page)} | ${kib(r.list)} (${kib(r.listBody)}) | ${r.total.toFixed(0)} (${r.server.toFixed(0)}) |`)
  }
  return rows
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const arg = (name) => { const i = process.argv.indexOf(name); return i >= 0 ? process.argv[i + 1] : null }
  await benchBoard({ buildDir: resolve(arg('--build') ?? join(root, 'build-release')), reps: process.argv.includes('--quick') ? 1 : 3 })
  process.exit(0)
}
