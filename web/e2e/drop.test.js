// Drops with the mouse, as a person makes them: a card dragged from the
// first column over the others and let go at some height of a column's
// visible list lands in that column, whether it holds no card, one or
// twenty, and the order message names that column.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { Board, locate, mouseDrag, until } from './harness.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

const { column, card, names } = locate
const cardsOf = locate.cards
const orders = (requests) => requests.filter((r) => r.path === '/api/issues/positions').map((r) => JSON.parse(r.body))
const stored = (status) => board.sql(`select id from issues where status_id = ${status} order by position, id`).split('\n').filter(Boolean).map(Number)

// The columns, left to right: the card comes from "src" and crosses the
// ones before its target.
const STATUSES = ['src', 'many', 'one', 'empty']
const SIZES = { many: 20, one: 1, empty: 0 }

function seedBoard() {
  const issues = [{ name: 'mover', status: 0, position: 0 }, { name: 'stay', status: 0, position: 1 }]
  for (const [name, n] of Object.entries(SIZES)) {
    for (let k = 0; k < n; k++) issues.push({ name: `${name} ${k}`, status: STATUSES.indexOf(name), position: k })
  }
  return board.seed({ statuses: STATUSES, issues })
}

// Heights within the visible list, as shares of its height.
const HEIGHTS = [0.1, 0.5, 0.9]

describe('a drop with the mouse', { timeout: 600_000 }, () => {
  for (const target of ['empty', 'one', 'many']) {
    for (const share of HEIGHTS) {
      it(`into a column of ${SIZES[target]} cards at ${share * 100}% of its list lands there`, async () => {
        const seeded = await seedBoard()
        const { page, requests, errors } = await board.open()
        const [src, to] = [column(page, 'src'), column(page, target)]
        await until(async () => (await names(column(page, 'many'))).length === 20, 'the board')
        const list = to.locator('.column-list, .v-list').first()
        const area = await list.boundingBox()
        const y = area.y + area.height * share
        const last = SIZES[target] ? await cardsOf(to).last().boundingBox() : null
        const answered = page.waitForResponse((r) => r.url().endsWith('/api/issues/positions'), { timeout: 10_000 })
        await mouseDrag(page, card(src, 'mover').locator('.handle'), area.x + area.width / 2, y)
        await answered
        const statusId = seeded.statuses[STATUSES.indexOf(target)].id
        const mover = seeded.issues[0].id
        assert.equal(orders(requests).length, 1)
        const [message] = orders(requests)
        assert.equal(message.status_id, statusId, `the order names ${target}`)
        assert.ok(message.positions.includes(mover))
        assert.equal(message.positions.length, SIZES[target] + 1)
        // A drop below the last card puts the card last.
        if (!SIZES[target] || y > last.y + last.height + 10) assert.equal(message.positions.at(-1), mover)
        await until(async () => stored(statusId).includes(mover), 'the stored move')
        assert.deepEqual(await names(src), ['stay'])
        assert.ok((await names(to)).includes('mover'))
        assert.deepEqual(errors, [])
      })
    }
  }
})
