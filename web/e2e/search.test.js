// The search field of the board, for cards named in several scripts: case
// and accents are ignored the same way in every script.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { Board, locate, until } from './harness.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

const { column, names, count } = locate

const NAMES = ['ünïcødé', 'οδός', 'ёлка', 'Straße', 'istanbul', 'Øresund', 'plain']

// Each case: the text typed and the cards then shown.
const cases = [
  { text: 'UNÏCØDÉ', shown: ['ünïcødé'] },
  { text: 'unicode', shown: ['ünïcødé'] },
  { text: 'ΟΔΟΣ', shown: ['οδός'] },
  { text: 'ЁЛКА', shown: ['ёлка'] },
  { text: 'STRASSE', shown: ['Straße'] },
  { text: 'İSTANBUL', shown: ['istanbul'] },
  { text: 'oresund', shown: ['Øresund'] },
  { text: 'PLAIN', shown: ['plain'] },
]

describe('searching the board', { timeout: 300_000 }, () => {
  it('finds cards whatever their case and accents, in every script', async () => {
    await board.seed({ statuses: ['todo'], issues: NAMES.map((name, position) => ({ name, status: 0, position, description: '' })) })
    const { page, errors } = await board.open()
    const todo = column(page, 'todo')
    await until(async () => (await names(todo)).length === NAMES.length, 'the cards')
    const search = page.getByRole('textbox', { name: 'search' })
    for (const { text, shown } of cases) {
      await search.fill(text)
      await until(async () => JSON.stringify(await names(todo)) === JSON.stringify(shown), `"${text}" to show ${shown}`)
      assert.equal(await count(todo), `${shown.length} / ${NAMES.length}`)
    }
    assert.deepEqual(errors, [])
  })
})
