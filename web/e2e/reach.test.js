// Reaching everything: by keyboard (a card's details with Enter, the card
// menu's "details", "edit" from the details, the focus given back after a
// dialog, columns moved and crossed from the keyboard), at the top of a
// long column ("create new" and "move to" its top), and by address (a
// card's details have a link that survives a reload, can be opened in
// another page, and that Back leaves).
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { Board, locate, until } from './harness.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

const { column, card, names } = locate
const orders = (requests, path = '/api/issues/positions') => requests.filter((r) => r.path === path).map((r) => JSON.parse(r.body))
const dialog = (page) => page.locator('.v-overlay--active .board-dialog')
const stored = (status) => board.sql(`select id from issues where status_id = ${status} order by position, id`).split('\n').filter(Boolean).map(Number)
const toolbar = (page, name) => column(page, name).locator('.column-handle')
const titles = (page) => page.locator('.v-col > .v-sheet .v-toolbar .text-uppercase').allInnerTexts()
// What has the focus: a card's name, a column's toolbar label or a button's label.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement
  if (el?.dataset.issueId) return `card ${el.querySelector('.card-name')?.textContent}`
  if (el?.classList.contains('column-handle')) return el.getAttribute('aria-label')
  const owner = el?.closest('[data-issue-id]')?.querySelector('.card-name')?.textContent
  return `${el?.getAttribute('aria-label') ?? el?.textContent?.trim()}${owner ? ` of ${owner}` : ''}`
})
const gone = (page) => until(async () => (await page.locator('.v-overlay--active').count()) === 0, 'the dialog to close')

const THREE = {
  statuses: ['todo', 'doing', 'done'],
  issues: [
    { name: 'alpha', status: 0, position: 0 },
    { name: 'bravo', status: 0, position: 1 },
    { name: 'charlie', status: 0, position: 2 },
    { name: 'delta', status: 1, position: 0 },
  ],
}

async function openBoard(options) {
  const seeded = await board.seed(THREE)
  const session = await board.open(undefined, options)
  await until(async () => (await names(column(session.page, 'todo'))).length === 3, 'the board')
  return { ...session, seeded }
}

async function cardMenu(page, name, entry) {
  await card(column(page, 'todo'), name).getByRole('button', { name: 'issue menu' }).click()
  await page.locator('.card-menu').getByText(entry, { exact: true }).click()
}

describe('reaching everything', { timeout: 600_000 }, () => {
  it('Enter on a focused card opens its details, and Escape gives the card the focus back', async () => {
    const { page } = await openBoard()
    await card(column(page, 'todo'), 'bravo').focus()
    await page.keyboard.press('Enter')
    await dialog(page).locator('.details-name').waitFor()
    assert.equal(await dialog(page).locator('.details-name').textContent(), 'bravo')
    await page.keyboard.press('Escape')
    await gone(page)
    await until(async () => (await focused(page)) === 'card bravo', 'the focus on the card')
  })

  it('the card menu offers "details", the details offer "edit", and Escape returns to the menu button', async () => {
    const { page } = await openBoard()
    await cardMenu(page, 'alpha', 'details')
    await dialog(page).locator('.details-name').waitFor()
    assert.equal(await dialog(page).locator('.details-name').textContent(), 'alpha')
    await dialog(page).getByRole('button', { name: 'edit' }).click()
    await until(async () => (await dialog(page).getByLabel('Name').count()) === 1, 'the edit form')
    assert.equal(await dialog(page).getByLabel('Name').inputValue(), 'alpha')
    await page.keyboard.press('Escape')
    await gone(page)
    await until(async () => (await focused(page)) === 'issue menu of alpha', 'the focus on the menu button')
  })

  it('Shift with the arrows moves the focused column, sending the order of a column drag', async () => {
    const { page, requests, seeded } = await openBoard()
    const [s1, s2, s3] = seeded.statuses.map((s) => s.id)
    await toolbar(page, 'todo').focus()
    await page.keyboard.press('Shift+ArrowRight')
    await until(async () => (await titles(page)).join() === 'DOING,TODO,DONE', 'the new order')
    assert.deepEqual(orders(requests, '/api/statuses/positions'), [{ positions: [s2, s1, s3] }])
    await until(async () => (await focused(page)) === 'column todo', 'the focus to stay on the column')
    await page.keyboard.press('Shift+ArrowRight')
    await until(async () => (await titles(page)).join() === 'DOING,DONE,TODO', 'the second move')
    await page.keyboard.press('Shift+ArrowRight')
    await page.keyboard.press('Shift+ArrowLeft')
    await until(async () => (await titles(page)).join() === 'DOING,TODO,DONE', 'the move back')
    assert.deepEqual(orders(requests, '/api/statuses/positions'), [{ positions: [s2, s1, s3] }, { positions: [s2, s3, s1] }, { positions: [s2, s1, s3] }])
    assert.equal(board.sql('select string_agg(name, \',\' order by position) from statuses'), 'doing,todo,done')
  })

  it('the arrows move the focus across the columns and along a column', async () => {
    const { page } = await openBoard()
    await card(column(page, 'todo'), 'bravo').focus()
    const steps = [
      ['ArrowRight', 'card delta'],
      ['ArrowRight', 'column done'],
      ['ArrowLeft', 'column doing'],
      ['ArrowLeft', 'column todo'],
      ['ArrowDown', 'card alpha'],
      ['ArrowDown', 'card bravo'],
      ['ArrowDown', 'card charlie'],
      ['ArrowUp', 'card bravo'],
      ['ArrowLeft', 'card bravo'],
    ]
    for (const [key, want] of steps) {
      await page.keyboard.press(key)
      assert.equal(await focused(page), want, `after ${key}`)
    }
    assert.deepEqual(await names(column(page, 'todo')), ['alpha', 'bravo', 'charlie'])
  })

  it('Escape from the rename form gives the focus back to the column menu', async () => {
    const { page } = await openBoard()
    await column(page, 'doing').getByRole('button', { name: 'column menu' }).click()
    await page.locator('.v-overlay--active .v-list-item').getByText('rename', { exact: true }).click()
    await column(page, 'doing').getByLabel('Name').waitFor()
    await page.keyboard.press('Escape')
    await until(async () => (await column(page, 'doing').locator('.column-form').count()) === 0, 'the form to close')
    await until(async () => (await page.evaluate(() => document.activeElement?.closest('.board-column')?.dataset.statusId === undefined ? null : document.activeElement.getAttribute('aria-label'))) === 'column menu', 'the focus on the column menu')
    assert.equal(await page.evaluate(() => document.activeElement.closest('.v-sheet').querySelector('.text-uppercase').textContent), 'doing')
  })

  it('creates a card at the top of a column', async () => {
    const { page, requests, seeded } = await openBoard()
    const todo = column(page, 'todo')
    await todo.getByRole('button', { name: 'create new at the top' }).click()
    await todo.getByLabel('Name').fill('echo')
    await todo.getByLabel('Name').press('Enter')
    await until(async () => (await names(todo))[0] === 'echo', 'the new card first')
    assert.deepEqual(await names(todo), ['echo', 'alpha', 'bravo', 'charlie'])
    const echo = Number(board.sql("select id from issues where name = 'echo'"))
    const [a, b, c] = seeded.issues.map((i) => i.id)
    await until(() => stored(seeded.statuses[0].id)[0] === echo, 'the stored order')
    assert.deepEqual(stored(seeded.statuses[0].id), [echo, a, b, c])
    assert.equal(orders(requests).length, 1)
    await page.reload()
    await until(async () => (await names(todo)).join() === 'echo,alpha,bravo,charlie', 'the order after a reload')
    // The focus goes back to the button the form replaced.
    await todo.getByRole('button', { name: 'create new at the top' }).click()
    await page.keyboard.press('Escape')
    await until(async () => (await focused(page)) === 'create new at the top', 'the focus on the button')
  })

  it('"move to" puts a card at the top or at the bottom of the chosen column', async () => {
    const { page, requests, seeded } = await openBoard()
    const [a, b, c, d] = seeded.issues.map((i) => i.id)
    const s2 = seeded.statuses[1].id
    // Each move: the card, the entry, the column after and the column it
    // expected (as stored before).
    const steps = [['alpha', 'top of doing', [a, d], [d]], ['bravo', 'bottom of doing', [a, d, b], [a, d]], ['charlie', 'top of doing', [c, a, d, b], [a, d, b]]]
    for (const [name, entry, want, expected] of steps) {
      await cardMenu(page, name, 'move to')
      await page.locator('.v-overlay--active .move-to').getByText(entry, { exact: true }).click()
      await until(() => orders(requests).length && stored(s2).length === want.length, `the move of ${name}`)
      assert.deepEqual(orders(requests).at(-1), { status_id: s2, positions: want, expected })
      assert.deepEqual(stored(s2), want)
    }
    assert.deepEqual(await names(column(page, 'doing')), ['charlie', 'alpha', 'delta', 'bravo'])
  })

  it('a card\'s details have an address that survives a reload, opens in another page and that Back leaves', async () => {
    const { page, context, seeded } = await openBoard()
    const charlie = seeded.issues[2].id
    const hash = `#/issue/${seeded.project.key}-${charlie}`
    await card(column(page, 'todo'), 'charlie').locator('.card-name').click()
    await dialog(page).locator('.details-name').waitFor()
    await until(() => new URL(page.url()).hash === hash, 'the address of the details')
    await page.reload()
    await until(async () => (await dialog(page).locator('.details-name').count()) === 1, 'the details after a reload')
    assert.equal(await dialog(page).locator('.details-name').textContent(), 'charlie')
    await page.goBack()
    await gone(page)
    assert.equal(new URL(page.url()).hash, '')
    await page.goForward()
    await until(async () => (await dialog(page).locator('.details-name').count()) === 1, 'the details again')

    const other = await context.newPage()
    await other.goto(`${board.base}/${hash}`)
    await dialog(other).locator('.details-name').waitFor()
    assert.equal(await dialog(other).locator('.details-name').textContent(), 'charlie')
    await dialog(other).getByRole('button', { name: 'close' }).click()
    await gone(other)
    await until(() => new URL(other.url()).hash === '', 'the address without the details')

    // Opened and closed in the page: Back then leaves the board's own address alone.
    await card(column(other, 'todo'), 'alpha').locator('.card-name').click()
    await until(() => new URL(other.url()).hash === `#/issue/${seeded.project.key}-${seeded.issues[0].id}`, 'the address of alpha')
    await other.keyboard.press('Escape')
    await gone(other)
    await until(() => new URL(other.url()).hash === '', 'the address after Escape')
    assert.equal(new URL(other.url()).pathname, '/')
  })
})
