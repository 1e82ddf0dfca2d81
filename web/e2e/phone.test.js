// The board on a phone (390×844) and on a tablet (820×1180), both with
// touch: the phone shows one column under a row of tabs, switched by a tap
// or a swipe and kept while the lists reload and columns come and go; a
// card moves by a long press dragged onto a tab, or by "move to" in its
// menu; cards are made and edited there; every control is at least 44 px
// square and a dialog fits the window. The tablet's columns snap to their
// start when the row is scrolled. Screenshots go to
// build/screenshots/board-phone.png and board-tablet.png.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { Board, buildDir, locate, showColumn, smallTargets, swipe, touchDrag, until } from './harness.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

const { column, card, names, tab } = locate
const PHONE = { viewport: { width: 390, height: 844 }, touch: true }
const TABLET = { viewport: { width: 820, height: 1180 }, touch: true }
const shots = join(buildDir, 'screenshots')

const STATUSES = ['todo', 'doing', 'review', 'done']
function seedBoard() {
  return board.seed({
    statuses: STATUSES,
    issues: [
      { name: 'alpha', status: 0, position: 0 },
      { name: 'bravo', status: 0, position: 1 },
      { name: 'delta', status: 1, position: 0 },
      { name: 'echo', status: 2, position: 0 },
    ],
  })
}

// The names of the columns shown, and the name of the tab chosen.
const shownColumns = (page) => page.locator('.board-column:visible .v-toolbar .text-uppercase').allTextContents()
const chosenTab = (page) => page.locator('.column-tabs .v-tab[aria-selected="true"] .text-uppercase').textContent()
const storedIn = (name) => board.sql(`select s.name from issues i join statuses s on s.id = i.status_id where i.name = '${name}'`)
const lastIn = (status) => board.sql(`select i.name from issues i join statuses s on s.id = i.status_id where s.name = '${status}' order by i.position desc, i.id desc limit 1`)

async function openPhone() {
  const opened = await board.open(undefined, PHONE)
  await until(async () => (await names(column(opened.page, 'todo'))).length === 2, 'the board')
  return opened
}

describe('the board on a phone', { timeout: 600_000 }, () => {
  it('shows one column under its tabs, switched by a tap and by a swipe', async () => {
    await seedBoard()
    const { page, context, errors } = await openPhone()
    assert.deepEqual(await page.locator('.column-tabs .v-tab .text-uppercase').allTextContents(), STATUSES)
    assert.deepEqual(await page.locator('.column-tabs .tab-count').allTextContents(), ['2', '1', '1', '0'])
    assert.deepEqual(await shownColumns(page), ['todo'])
    const box = await column(page, 'todo').boundingBox()
    assert.ok(box.width > 390 - 48, `the column is ${box.width} px wide`)
    mkdirSync(shots, { recursive: true })
    await page.screenshot({ path: join(shots, 'board-phone.png') })

    await tab(page, 'review').tap()
    await until(async () => (await shownColumns(page)).join() === 'review', 'review shown')
    assert.equal(await chosenTab(page), 'review')
    assert.deepEqual(await names(column(page, 'review')), ['echo'])

    // A swipe to the left shows the next column, one to the right the one
    // before; none goes past the ends. A vertical stroke is no swipe.
    const steps = [[-200, 'done'], [-200, 'done'], [200, 'review'], [200, 'doing'], [200, 'todo'], [200, 'todo']]
    for (const [dx, want] of steps) {
      await swipe(page, page.locator('.board-column:visible .column-list'), dx)
      await until(async () => (await shownColumns(page)).join() === want && (await chosenTab(page)) === want, `${want} after a swipe of ${dx}`)
    }
    assert.deepEqual(errors, [])
    await context.close()
  })

  it('keeps the chosen tab while the lists reload and when columns are added and removed', async () => {
    const seeded = await seedBoard()
    const { page, context, errors } = await openPhone()
    await tab(page, 'review').tap()
    await until(async () => (await shownColumns(page)).join() === 'review', 'review shown')
    const shows = async (want, what) => {
      await until(async () => (await shownColumns(page)).join() === want && (await chosenTab(page)) === want, what)
    }
    // Added elsewhere, before it and after it (the stream brings both).
    const added = await board.api('POST', '/api/statuses', { name: 'new', description: '' })
    await board.api('POST', '/api/statuses/positions', { positions: [added.id, ...seeded.statuses.map((s) => s.id)] })
    await tab(page, 'new').waitFor()
    await shows('review', 'review kept after a column was added')
    // The server restarts: the stream comes back and the lists are read again.
    await board.restartServer()
    await until(async () => (await page.locator('.live-offline').count()) === 0, 'the stream back', 20_000)
    await shows('review', 'review kept after the reload')
    // Removed: "done" after it, then "review" itself, whose place its neighbour takes.
    await board.api('DELETE', `/api/statuses/${seeded.statuses[3].id}`)
    await until(async () => (await tab(page, 'done').count()) === 0, 'done gone')
    await shows('review', 'review kept after a column was removed')
    board.sql(`delete from issues where name = 'echo'`)
    await board.api('DELETE', `/api/statuses/${seeded.statuses[2].id}`)
    await until(async () => (await tab(page, 'review').count()) === 0, 'review gone')
    await shows('doing', 'the column in its place')
    // Lost while the server was away: the stream's and the lists' requests.
    assert.deepEqual(errors.filter((e) => !/ERR_CONNECTION_REFUSED|Failed to fetch|Network Error|Failed to load resource/.test(e)), [])
    await context.close()
  })

  it('moves a card held and dragged onto a tab to the end of that column', async () => {
    await seedBoard()
    const { page, context, requests, errors } = await openPhone()
    const target = tab(page, 'doing')
    const area = await target.boundingBox()
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/issues/positions'))
    // Let go once the tab shows that the card goes there.
    const marked = () => target.evaluate((el) => el.matches(':has(.tab-drop > .board-card)') && getComputedStyle(el).outlineStyle === 'solid')
    await touchDrag(page, card(column(page, 'todo'), 'alpha').locator('.card-name'), area.x + area.width / 2, area.y + area.height / 2, { shown: marked })
    assert.equal((await answered).status(), 200)
    // The tab shows where the card went.
    assert.match(await target.getAttribute('class'), /tab-received/)
    await until(() => storedIn('alpha') === 'doing', 'alpha stored in doing')
    assert.equal(lastIn('doing'), 'alpha')
    const orders = requests.filter((r) => r.path === '/api/issues/positions')
    assert.equal(orders.length, 1)
    assert.deepEqual(await names(column(page, 'todo')), ['bravo'])
    await until(async () => (await target.locator('.tab-count').textContent()) === '2', 'the tab counts it')
    assert.deepEqual(await shownColumns(page), ['todo'])
    // The move is undone like any other.
    await page.getByRole('button', { name: 'undo' }).tap()
    await until(() => storedIn('alpha') === 'todo', 'alpha back in todo')
    await until(async () => (await names(column(page, 'todo'))).join() === 'alpha,bravo', 'alpha back on the page')
    assert.deepEqual(errors, [])
    await context.close()
  })

  it('moves a card with "move to", a list of the columns in its menu', async () => {
    await seedBoard()
    const { page, context, errors } = await openPhone()
    await card(column(page, 'todo'), 'bravo').getByRole('button', { name: 'issue menu' }).tap()
    await page.locator('.card-menu').getByText('move to', { exact: true }).tap()
    const list = page.locator('.v-overlay--active .move-to')
    await list.waitFor()
    assert.deepEqual(await list.locator('.v-list-item-title').allTextContents(), ['doing', 'review', 'done'])
    const box = await list.boundingBox()
    assert.ok(box.x >= 0 && box.x + box.width <= 390, `the list at ${JSON.stringify(box)}`)
    assert.deepEqual(await smallTargets(page), [])
    await list.getByText('review', { exact: true }).tap()
    await until(() => storedIn('bravo') === 'review', 'bravo stored in review')
    assert.equal(lastIn('review'), 'bravo')
    await showColumn(page, 'review')
    assert.deepEqual(await names(column(page, 'review')), ['echo', 'bravo'])
    assert.deepEqual(errors, [])
    await context.close()
  })

  it('creates a card and edits it in a dialog that fits the window', async () => {
    await seedBoard()
    const { page, context, errors } = await openPhone()
    await showColumn(page, 'done')
    const done = column(page, 'done')
    await done.getByRole('button', { name: 'create new', exact: true }).tap()
    await done.locator('.card-form').getByLabel('Name').fill('foxtrot')
    await done.locator('.card-form').getByRole('button', { name: 'save' }).tap()
    await until(() => storedIn('foxtrot') === 'done', 'foxtrot stored in done')
    await card(done, 'foxtrot').waitFor()

    await card(done, 'foxtrot').getByRole('button', { name: 'issue menu' }).tap()
    await page.locator('.card-menu').getByText('edit', { exact: true }).tap()
    const dialog = page.locator('.v-overlay--active .board-dialog')
    await until(async () => !(await dialog.getByLabel('Name').isDisabled()), 'the card read')
    const box = await dialog.boundingBox()
    assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 390 && box.y + box.height <= 844, `the dialog at ${JSON.stringify(box)}`)
    assert.deepEqual(await smallTargets(page), [])
    await dialog.getByLabel('Name').fill('foxtrot two')
    await dialog.getByRole('button', { name: 'save' }).tap()
    await dialog.waitFor({ state: 'detached' })
    assert.equal(storedIn('foxtrot two'), 'done')
    await card(done, 'foxtrot two').waitFor()
    assert.deepEqual(errors, [])
    await context.close()
  })

  it('gives every control a finger\'s size, on the board and in a dialog too tall for the window', async () => {
    await seedBoard()
    const { page, context } = await openPhone()
    assert.deepEqual(await smallTargets(page), [])
    await card(column(page, 'todo'), 'alpha').getByRole('button', { name: 'issue menu' }).tap()
    await page.locator('.card-menu').waitFor()
    assert.deepEqual(await smallTargets(page), [])
    await page.locator('.card-menu').getByText('edit', { exact: true }).tap()
    const dialog = page.locator('.v-overlay--active .board-dialog')
    await until(async () => !(await dialog.getByLabel('Name').isDisabled()), 'the card read')
    assert.deepEqual(await smallTargets(page), [])
    await dialog.getByRole('button', { name: 'cancel' }).tap()
    await dialog.waitFor({ state: 'detached' })
    // A description longer than the window: the details stay inside it and
    // their content scrolls to the buttons.
    const id = board.sql("select id from issues where name = 'alpha'")
    await board.api('PUT', `/api/issues/${id}`, { description: Array.from({ length: 80 }, (_, k) => `line ${k}`).join('\n') })
    await until(async () => (await card(column(page, 'todo'), 'alpha').locator('.v-list-item-subtitle').textContent()).includes('line 79'), 'the long description')
    await card(column(page, 'todo'), 'alpha').locator('.card-name').tap()
    await dialog.locator('.details-name').waitFor()
    const box = await dialog.boundingBox()
    assert.ok(box.y >= 0 && box.y + box.height <= 844 + 0.5, `the dialog at ${JSON.stringify(box)}`)
    const close = dialog.getByRole('button', { name: 'close' })
    await close.scrollIntoViewIfNeeded()
    const button = await close.boundingBox()
    assert.ok(button.y >= 0 && button.y + button.height <= 844, `"close" at ${JSON.stringify(button)}`)
    assert.deepEqual(await smallTargets(page), [])
    await close.tap()
    await dialog.waitFor({ state: 'detached' })
    await context.close()
  })
})

describe('the board on a tablet', { timeout: 300_000 }, () => {
  it('has narrower columns that snap to their start when the row is scrolled', async () => {
    board.seedMany({ statuses: ['one', 'two', 'three', 'four', 'five', 'six'], count: 12 })
    const { page, context, errors } = await board.open(undefined, TABLET)
    await until(async () => (await names(column(page, 'six'))).length === 2, 'the board')
    const row = page.locator('.board-columns')
    const widths = await page.locator('.board-column').evaluateAll((els) => els.map((el) => el.getBoundingClientRect().width))
    assert.deepEqual(widths.map(Math.round), Array(6).fill(260))
    mkdirSync(shots, { recursive: true })
    await page.screenshot({ path: join(shots, 'board-tablet.png') })
    // Where each column starts within the row, and where the row's view does.
    const offsets = () => row.evaluate((el) => ({
      scroll: el.scrollLeft,
      end: el.scrollWidth - el.clientWidth,
      starts: [...el.querySelectorAll(':scope > .board-column')].map((c) => c.getBoundingClientRect().left - el.getBoundingClientRect().left + el.scrollLeft),
    }))
    // A finger drawn sideways over the cards scrolls the row; once at
    // rest, it starts at a column's start (or at the row's end).
    const rests = []
    for (const distance of [-100, -150, 60]) {
      await swipe(page, column(page, 'two').locator('.column-list'), distance)
      let last = -1
      const settled = await until(async () => {
        await new Promise((resolve) => setTimeout(resolve, 100))
        const now = await offsets()
        const done = now.scroll === last
        last = now.scroll
        return done && now
      }, 'the row at rest')
      rests.push(settled.scroll)
      const nearest = Math.min(...[...settled.starts, settled.end].map((s) => Math.abs(s - settled.scroll)))
      assert.ok(nearest < 1.5, `after a swipe of ${distance} the row rests at ${settled.scroll}, columns start at ${settled.starts}`)
    }
    assert.ok(rests.some((x) => x > 0), `the row rested at ${rests}`)
    assert.deepEqual(errors, [])
    await context.close()
  })
})
