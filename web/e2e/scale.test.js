// A large board in the browser: five columns of a thousand cards each and
// an empty sixth one. Columns render only a part of their cards, yet the
// counts show every card and a drag from any scroll position sends the
// receiving column's complete order.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { Board, until as untilWithin } from './harness.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

const COUNT = 5000
const STATUSES = ['s1', 's2', 's3', 's4', 's5', 'empty']
// A board this large gets 20 s for each wait.
const until = (fn, what, ms = 20_000) => untilWithin(fn, what, ms)

const column = (page, name) =>
  page.locator('.v-col > .v-sheet').filter({ has: page.locator('.v-toolbar .text-uppercase', { hasText: new RegExp(`^${name}$`) }) })
const cards = (col) => col.locator('.v-list-item.mb-1')
const card = (col, name) => cards(col).filter({ has: col.page().locator('.text-body-1', { hasText: new RegExp(`^${name}$`) }) })
const count = async (col) => (await col.locator('.v-toolbar .v-chip').textContent()).trim()
const counts = (page) => Promise.all(STATUSES.map(async (name) => count(column(page, name))))
const orders = (requests) => requests.filter((r) => r.path === '/api/issues/positions').map((r) => JSON.parse(r.body))
// A column's ids as stored, in order.
const storedIds = (statusId) => board.sql(`select id from issues where status_id = ${statusId} order by position, id`).split('\n').filter(Boolean).map(Number)
const idOf = (name) => Number(board.sql(`select id from issues where name = '${name}'`))

// Seeds the board and opens it once every column shows its count.
async function openBoard() {
  const statuses = board.seedMany({ statuses: STATUSES, count: COUNT, filled: 5 })
  const session = await board.open()
  await until(async () => (await cards(column(session.page, 's1')).count()) > 0, 'the first cards')
  return { ...session, statuses }
}

// Scrolls a column's list until a card of that name is rendered and shown.
async function scrollTo(col, name) {
  const list = col.locator('.v-list').first()
  await until(async () => {
    if (await card(col, name).count()) return true
    await list.evaluate((el) => { el.scrollTop = el.scrollHeight })
    return false
  }, `the card ${name}`)
  await card(col, name).scrollIntoViewIfNeeded()
}

async function dragAndWait(page, source, target) {
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/issues/positions'), { timeout: 20_000 })
  const box = await target.boundingBox()
  await source.dragTo(target, { targetPosition: { x: box.width / 2, y: 4 } })
  return answered
}

describe('a board of 5,000 cards', { timeout: 600_000 }, () => {
  it('counts every card but renders a part of each column', async () => {
    const { page, errors } = await openBoard()
    await until(async () => (await counts(page)).join() === '1000,1000,1000,1000,1000,0', 'the counts')
    for (const name of STATUSES.slice(0, 5)) {
      const rendered = await cards(column(page, name)).count()
      assert.ok(rendered > 0 && rendered < 100, `${name} renders ${rendered} cards`)
    }
    const s1 = column(page, 's1')
    assert.deepEqual(await s1.locator('.v-list-item.mb-1 .text-body-1').first().textContent(), 'issue 0')
    // The list takes the height of the window below its toolbar.
    const list = await s1.locator('.v-list').first().boundingBox()
    assert.ok(list.height > 400 && list.y + list.height <= 900, `list of ${list.height} px from ${list.y}`)
    for (const label of ['drag', 'issue menu']) assert.equal(await card(s1, 'issue 0').getByLabel(label).count(), 1)
    assert.equal(await s1.getByLabel('column menu').count(), 1)
    await card(s1, 'issue 5').getByLabel('issue menu').click()
    await until(async () => (await page.locator('.v-overlay--active .v-list-item').count()) === 4, 'the card menu')
    assert.deepEqual(errors, [])
  })

  it('a drag from a scrolled position into another column sends that column\'s complete order', async () => {
    const { page, requests, statuses } = await openBoard()
    const [s1, s2] = [column(page, 's1'), column(page, 's2')]
    // issue 300 is the 61st card of s1, issue 1 the first of s2.
    await scrollTo(s1, 'issue 300')
    const moved = idOf('issue 300')
    const before = storedIds(statuses[1].id)
    await dragAndWait(page, card(s1, 'issue 300').locator('.handle'), card(s2, 'issue 1'))
    assert.deepEqual(orders(requests), [{ status_id: statuses[1].id, positions: [moved, ...before], expected: before }])
    await until(async () => (await counts(page)).slice(0, 2).join() === '999,1001', 'the counts to follow')
    assert.deepEqual(storedIds(statuses[1].id), [moved, ...before])
    assert.equal(await card(s1, 'issue 300').count(), 0)
  })

  it('a drag into the empty column sends the one card', async () => {
    const { page, requests, statuses } = await openBoard()
    const [s3, empty] = [column(page, 's3'), column(page, 'empty')]
    await scrollTo(s3, 'issue 202')
    // Columns keep a readable width, so the sixth is off to the right:
    // the board is scrolled to it first, as a person would.
    await empty.scrollIntoViewIfNeeded()
    await dragAndWait(page, card(s3, 'issue 202').locator('.handle'), empty.locator('.v-list'))
    assert.deepEqual(orders(requests), [{ status_id: statuses[5].id, positions: [idOf('issue 202')], expected: [] }])
    await until(async () => (await counts(page)).join() === '1000,1000,999,1000,1000,1', 'the counts to follow')
  })

  it('holding a card near the bottom edge scrolls the column, and the drop keeps the rest in order', async () => {
    const { page, requests, statuses } = await openBoard()
    const s4 = column(page, 's4')
    const list = s4.locator('.v-list').first()
    const before = storedIds(statuses[3].id)
    const handle = await card(s4, 'issue 3').locator('.handle').boundingBox()
    const area = await list.boundingBox()
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2)
    await page.mouse.down()
    const x = area.x + area.width / 2
    for (let y = handle.y; y < area.y + area.height - 15; y += 20) await page.mouse.move(x, y)
    await until(async () => {
      await page.mouse.move(x, area.y + area.height - 15 + Math.random())
      return (await list.evaluate((el) => el.scrollTop)) > 1500
    }, 'the column to scroll by itself')
    // Back up a little, off the edge, and drop on the card below the pointer.
    await page.mouse.move(x, area.y + area.height / 2)
    await page.mouse.move(x, area.y + area.height / 2 + 2)
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/issues/positions'), { timeout: 20_000 })
    await page.mouse.up()
    await answered
    const [message] = orders(requests)
    assert.equal(orders(requests).length, 1)
    assert.equal(message.status_id, statuses[3].id)
    assert.deepEqual(message.expected, before)
    const moved = idOf('issue 3')
    const at = message.positions.indexOf(moved)
    assert.ok(at > 20, `dropped at index ${at}`)
    assert.deepEqual(message.positions.filter((id) => id !== moved), before.filter((id) => id !== moved))
    assert.deepEqual(storedIds(statuses[3].id), message.positions)
    assert.equal(await count(s4), '1000')
  })
})
