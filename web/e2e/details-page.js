// What the browser tests of a card's details share: the open dialog, a
// card opened at its details' address, every overlay closed, and an option
// picked in one of the details' pickers.
import { locate, until } from './harness.js'

const { column, names } = locate

// The dialog open on the page (the details, the edit dialog, ...).
export const dialog = (page) => page.locator('.v-overlay--active .board-dialog')

// Seeds `board` with the columns todo, doing and done and the cards `name`
// and "other" in todo, opens a page (board.open's options) and the first
// card's details at their address: {page, context, requests, errors,
// seeded, id}.
export async function openCard(board, name, options) {
  const seeded = await board.seed({
    statuses: ['todo', 'doing', 'done'],
    issues: [{ name, status: 0, position: 0 }, { name: 'other', status: 0, position: 1 }],
  })
  const session = await board.open(undefined, options)
  await until(async () => (await names(column(session.page, 'todo'))).length === 2, 'the board')
  const id = seeded.issues[0].id
  await session.page.evaluate((hash) => { location.hash = hash }, `#/issue/${seeded.project.key}-${id}`)
  await dialog(session.page).locator('.details-name').waitFor()
  return { ...session, seeded, id }
}

// Presses Escape until no dialog or menu is open.
export async function closeAll(page) {
  for (let i = 0; i < 4 && (await page.locator('.v-overlay--active').count()) > 0; i++) {
    await page.keyboard.press('Escape')
    await page.waitForTimeout(300)
  }
  await until(async () => (await page.locator('.v-overlay--active').count()) === 0, 'every overlay to close')
}

// Picks `option` in the picker of `field` (labels, assignees) of the
// dialog open, and closes its menu.
const PICKERS = { labels: '.details-label-picker', assignees: '.assignee-picker' }
export async function pick(page, field, option) {
  await dialog(page).locator(`${PICKERS[field]} .v-field`).click()
  await page.locator('.v-overlay--active .v-list-item', { hasText: option }).first().click()
  await page.keyboard.press('Escape')
}
