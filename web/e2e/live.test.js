// The live board: two instances of the server on one database and a page
// on each. What is done through one instance (a drop on its page, a card
// created, edited or deleted) and what is written straight into the
// database shows on both pages without a reload; a page whose instance is
// down shows "offline" and catches up when it is back; the pages survive a
// restart of the database. Skipped, saying so, when this server build does
// not serve the change stream (GET /api/events).
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { Board, locate, servesEvents, until } from './harness.js'

const board = new Board()
let live = false
let second = null

before(async () => {
  await board.start()
  live = await servesEvents(board.base)
  if (live) second = await board.addInstance()
}, { timeout: 180_000 })
after(() => board.stop())

const { column, card, names } = locate
const offline = (page) => page.locator('.v-app-bar').getByText('offline', { exact: true })

const THREE = {
  statuses: ['todo', 'doing', 'done'],
  issues: [
    { name: 'alpha', status: 0, position: 0 },
    { name: 'bravo', status: 0, position: 1 },
    { name: 'charlie', status: 1, position: 0 },
  ],
}

function skipUnlessLive(t) {
  if (!live) t.skip('GET /api/events is not served by this server build')
  return !live
}

// Seeds the tables and opens a page on the first instance (A) and one on
// the second (B), each once its board is there.
async function openBoth() {
  const seeded = await board.seed(THREE)
  const pages = []
  for (const base of [board.base, second.base]) {
    const session = await board.open(base)
    await until(async () => (await names(column(session.page, 'todo'))).length === 2, `the board on ${base}`)
    pages.push(session)
  }
  return { a: pages[0], b: pages[1], seeded }
}

const shows = (page, status, list, what) => until(async () => {
  const got = await names(column(page, status))
  return JSON.stringify(got) === JSON.stringify(list) && got
}, what)

describe('the live board', { timeout: 600_000 }, () => {
  it('a drop, a creation, an edit and a deletion on A show on B', async (t) => {
    if (skipUnlessLive(t)) return
    const { a, b, seeded } = await openBoth()

    const todo = column(a.page, 'todo')
    const doing = column(a.page, 'doing')
    const box = await card(doing, 'charlie').boundingBox()
    const answered = a.page.waitForResponse((r) => r.url().endsWith('/api/issues/positions'))
    await card(todo, 'bravo').locator('.handle').dragTo(card(doing, 'charlie'), { targetPosition: { x: box.width / 2, y: 4 } })
    await answered
    await shows(b.page, 'doing', ['bravo', 'charlie'], 'the drop on B')
    await shows(b.page, 'todo', ['alpha'], 'the card gone from its column on B')

    const created = await board.api('POST', '/api/issues', {
      name: 'delta', description: 'made on A', status_id: seeded.statuses[2].id, project_id: seeded.project.id, position: 0,
    })
    await shows(b.page, 'done', ['delta'], 'the new card on B')

    await board.api('PUT', `/api/issues/${created.id}`, { name: 'echo' })
    await shows(b.page, 'done', ['echo'], 'the edit on B')

    await board.api('DELETE', `/api/issues/${created.id}`)
    await shows(b.page, 'done', [], 'the deletion on B')
    for (const { page } of [a, b]) assert.equal(await offline(page).count(), 0)
    assert.deepEqual([...a.errors, ...b.errors], [])
  })

  it('a card made while the page opens its stream shows once the stream is open', async (t) => {
    if (skipUnlessLive(t)) return
    const seeded = await board.seed(THREE)
    let asked, release
    const streamAsked = new Promise((resolve) => { asked = resolve })
    const held = new Promise((resolve) => { release = resolve })
    const session = await board.open(board.base, {
      prepare: (page) => page.route('**/api/events', async (route) => {
        asked()
        await held
        await route.continue()
      }),
    })
    // The stream's request waits; a page that read its lists meanwhile
    // would not see the card made now.
    await streamAsked
    await new Promise((resolve) => setTimeout(resolve, 300))
    await board.api('POST', '/api/issues', {
      name: 'echo', description: 'made while the stream opened', status_id: seeded.statuses[0].id, project_id: seeded.project.id, position: 2,
    })
    release()
    await shows(session.page, 'todo', ['alpha', 'bravo', 'echo'], 'the card made before the stream was open')
  })

  it('a change made in the database shows on both pages, and so do columns', async (t) => {
    if (skipUnlessLive(t)) return
    const { a, b } = await openBoth()
    board.sql("update issues set name = 'alpha two' where name = 'alpha'")
    board.sql("update statuses set name = 'ready' where name = 'done'")
    for (const { page } of [a, b]) {
      await shows(page, 'todo', ['alpha two', 'bravo'], 'the renamed card')
      await column(page, 'ready').waitFor({ timeout: 10_000 })
    }
  })

  it('a page shows "offline" while its instance is down and catches up when it is back', async (t) => {
    if (skipUnlessLive(t)) return
    const { b } = await openBoth()
    await second.stop('SIGKILL')
    await offline(b.page).waitFor({ timeout: 10_000 })
    // Changed through A while B is down.
    board.sql("update issues set name = 'bravo two' where name = 'bravo'")
    await second.start()
    await offline(b.page).waitFor({ state: 'detached', timeout: 20_000 })
    await shows(b.page, 'todo', ['alpha', 'bravo two'], 'the change made while B was down')
  })

  it('the pages catch up after the database restarted', async (t) => {
    if (skipUnlessLive(t)) return
    const { a, b } = await openBoth()
    await board.restartDatabase(500)
    // The instances reconnect on their own (a change they may have missed
    // meanwhile comes as a reset); a change made once it is back reaches both.
    await until(() => {
      try {
        board.sql("update issues set name = 'alpha after' where name = 'alpha'")
        return true
      } catch { return false }
    }, 'the database back')
    for (const { page } of [a, b]) await shows(page, 'todo', ['alpha after', 'bravo'], 'the change after the restart')
  })
})
