// The work done in a card's details, as people do it: a large file sent on
// a slow line, changes on one page seen in the open details of another, a
// checklist kept, files dropped, shown and deleted, a card dropped into a
// full column, the search's prefixes and chips, and (once the board has
// accounts, so last) who may change a comment and the assignees of the
// edit dialog. Each change is checked where a person sees it and where it
// is kept (the database).
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { Board, asSession, firstAccount, invite, locate, mouseDrag, until } from './harness.js'
import { closeAll, dialog, openCard as openDetails, pick } from './details-page.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

const { column, card, names } = locate
const openCard = (name, options) => openDetails(board, name, options)
const notice = (page) => page.locator('.feedback-text')
const as = (cookie, method, path, body) => asSession(board.base, cookie, method, path, body)

// Makes the page send at most `bytesPerSecond` (the debugging protocol's
// emulation of a slow line).
async function throttleUploads(page, bytesPerSecond) {
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Network.enable')
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: bytesPerSecond })
}

// Drops a file ({name, mimeType, buffer}) on `target` as a file manager does.
async function dropFile(page, target, { name, mimeType, buffer }) {
  const data = await page.evaluateHandle(({ name, mimeType, bytes }) => {
    const transfer = new DataTransfer()
    transfer.items.add(new File([Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0))], name, { type: mimeType }))
    return transfer
  }, { name, mimeType, bytes: buffer.toString('base64') })
  await target.dispatchEvent('dragover', { dataTransfer: data })
  await target.dispatchEvent('drop', { dataTransfer: data })
}

// A PNG of one red pixel; what follows its end is ignored by decoders.
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64')

const items = (id) => board.sql(`select string_agg(text || '=' || done, ',' order by position) from checklist_items where issue_id = ${id}`)

describe('work in a card\'s details', { timeout: 900_000 }, () => {
  it('sends a file that takes longer than a request may, and lists it', async () => {
    const { page, id } = await openCard('Send the survey')
    await throttleUploads(page, 64 * 1024)
    const bytes = Buffer.alloc(512 * 1024, 7)
    const started = Date.now()
    await dialog(page).locator('input[type=file]').setInputFiles({ name: 'survey.bin', mimeType: 'application/octet-stream', buffer: bytes })
    await dialog(page).getByRole('progressbar', { name: 'uploading survey.bin' }).waitFor()
    await dialog(page).locator('.attachment-name', { hasText: 'survey.bin' }).waitFor({ timeout: 30_000 })
    assert.ok(Date.now() - started > 5500, `the upload took ${Date.now() - started} ms`)
    assert.equal(board.sql(`select size from attachments where issue_id = ${id}`), String(bytes.length))
    assert.equal(await notice(page).count(), 0)
  })

  it('shows what another page changed in the open details: comments edited and deleted, items renamed, moved and ticked', async () => {
    const { page: a, seeded, id } = await openCard('Plan the party')
    for (const body of ['first thought', 'second thought']) await board.api('POST', `/api/issues/${id}/comments`, { body })
    for (const text of ['cake', 'music', 'guests']) await board.api('POST', `/api/issues/${id}/checklist`, { text })
    await a.reload()
    const { page: b } = await board.open(undefined, { path: `/#/issue/${seeded.project.key}-${id}` })
    const [da, db] = [dialog(a), dialog(b)]
    await db.locator('.checklist-text', { hasText: 'guests' }).waitFor()
    await da.locator('.checklist-text', { hasText: 'guests' }).waitFor()
    // What the person on page B is typing meanwhile stays.
    await db.getByLabel('write a comment').fill('half a sentence')
    const bodies = (d) => d.locator('.comment-body').allTextContents()
    const texts = (d) => d.locator('.checklist-text').allTextContents()

    await da.locator('.comment').first().getByRole('button', { name: /^edit the comment/ }).click()
    await da.getByLabel('comment', { exact: true }).fill('first thought, revised')
    await da.getByRole('button', { name: 'save', exact: true }).click()
    await until(async () => JSON.stringify((await bodies(db)).map((t) => t.trim())) === '["first thought, revised","second thought"]', 'the edit on page B')
    await db.locator('.comment').first().getByText('(edited)').waitFor()

    await da.locator('.comment').nth(1).getByRole('button', { name: /^delete the comment/ }).click()
    await da.locator('.delete-question').getByRole('button', { name: 'delete', exact: true }).click()
    await until(async () => JSON.stringify((await bodies(db)).map((t) => t.trim())) === '["first thought, revised"]', 'the delete on page B')

    await da.getByRole('button', { name: 'rename music' }).click()
    await da.getByRole('textbox', { name: 'rename music' }).fill('a band')
    await da.getByRole('textbox', { name: 'rename music' }).press('Enter')
    await until(async () => JSON.stringify(await texts(db)) === '["cake","a band","guests"]', 'the rename on page B')

    await da.getByRole('button', { name: 'move up guests' }).click()
    await until(async () => JSON.stringify(await texts(db)) === '["cake","guests","a band"]', 'the move on page B')

    await da.getByRole('checkbox', { name: 'done: cake' }).click()
    await until(async () => db.getByRole('checkbox', { name: 'done: cake' }).isChecked(), 'the tick on page B')
    await db.locator('.details-checklist-count', { hasText: '1/3' }).waitFor()
    assert.equal(items(id), 'cake=true,guests=false,a band=false')
    assert.equal(await db.getByLabel('write a comment').inputValue(), 'half a sentence')
  })

  it('keeps a checklist: added, renamed, moved and ticked, the card reading 3/5', async () => {
    const { page, id } = await openCard('Move house')
    const d = dialog(page)
    for (const item of ['pack', 'drive', 'unpak', 'clean', 'rest']) {
      const field = d.getByRole('textbox', { name: 'add an item' })
      await field.fill(item)
      await field.press('Enter')
      await d.locator('.checklist-text', { hasText: new RegExp(`^${item}$`) }).waitFor()
    }
    await d.getByRole('button', { name: 'rename unpak' }).click()
    await d.getByRole('textbox', { name: 'rename unpak' }).fill('unpack')
    await d.getByRole('textbox', { name: 'rename unpak' }).press('Enter')
    await d.locator('.checklist-text', { hasText: /^unpack$/ }).waitFor()
    await d.getByRole('button', { name: 'move down clean' }).click()
    await until(() => items(id) === 'pack=false,drive=false,unpack=false,rest=false,clean=false', 'the new order stored')
    await card(column(page, 'todo'), 'Move house').locator('.card-checklist', { hasText: '0/5' }).waitFor()
    for (const item of ['pack', 'drive', 'unpack']) {
      await d.getByRole('checkbox', { name: `done: ${item}` }).click()
      await until(async () => d.getByRole('checkbox', { name: `done: ${item}` }).isChecked(), `${item} ticked`)
    }
    await d.locator('.details-checklist-count', { hasText: '3/5' }).waitFor()
    await card(column(page, 'todo'), 'Move house').locator('.card-checklist', { hasText: '3/5' }).waitFor()
    assert.equal(items(id), 'pack=true,drive=true,unpack=true,rest=false,clean=false')
  })

  it('takes a dropped image with its progress, shows it as a thumbnail, and deletes it', async () => {
    const { page, id } = await openCard('Photograph the wall')
    const d = dialog(page)
    await throttleUploads(page, 64 * 1024)
    const image = Buffer.concat([PIXEL, Buffer.alloc(160 * 1024)])
    await dropFile(page, d.locator('.drop-area'), { name: 'wall.png', mimeType: 'image/png', buffer: image })
    await d.getByRole('progressbar', { name: 'uploading wall.png' }).waitFor()
    const thumb = d.locator('img.attachment-thumb[alt="wall.png"]')
    await thumb.waitFor({ timeout: 20_000 })
    await until(() => thumb.evaluate((img) => img.complete && img.naturalWidth === 1), 'the thumbnail drawn')
    const face = card(column(page, 'todo'), 'Photograph the wall').locator('.card-attachments')
    await face.filter({ hasText: '1' }).waitFor()
    assert.equal(board.sql(`select name || ' ' || size from attachments where issue_id = ${id}`), `wall.png ${image.length}`)

    await d.getByRole('button', { name: 'delete wall.png' }).click()
    await d.locator('.delete-question', { hasText: 'Delete wall.png?' }).getByRole('button', { name: 'delete', exact: true }).click()
    await until(() => board.sql(`select count(*) from attachments where issue_id = ${id}`) === '0', 'the attachment deleted')
    await until(async () => (await d.locator('.attachment').count()) === 0, 'the attachment gone from the details')
    await until(async () => (await face.count()) === 0, 'the count gone from the card')
  })

  it('takes a card dropped into a full column, and says it is over its limit', async () => {
    const seeded = await board.seed({ statuses: ['todo', 'doing'], issues: [{ name: 'one', status: 0 }, { name: 'two', status: 1 }] })
    await board.api('PUT', `/api/statuses/${seeded.statuses[1].id}/limit`, { limit: 1 })
    const { page } = await board.open()
    const [todo, doing] = [column(page, 'todo'), column(page, 'doing')]
    const chip = doing.locator('.column-count')
    await until(async () => (await chip.textContent())?.trim() === '1 / 1', 'the column at its limit')
    assert.equal(await doing.locator('.column-count.over-limit').count(), 0)
    const below = await card(doing, 'two').boundingBox()
    await mouseDrag(page, card(todo, 'one').locator('.handle'), below.x + below.width / 2, below.y + below.height + 20)
    await until(() => board.sql(`select string_agg(name, ',' order by position) from issues where status_id = ${seeded.statuses[1].id}`) === 'two,one', 'the card stored in doing')
    await until(async () => (await chip.textContent())?.trim() === '2 / 1', 'the count over the limit')
    await doing.locator('.column-count.over-limit').waitFor()
    // The chip filled with the theme's warning colour.
    const [fill, warning] = await doing.locator('.column-count').evaluate((el) => {
      const style = getComputedStyle(el)
      return [style.backgroundColor, style.getPropertyValue('--v-theme-over-limit').trim()]
    })
    assert.equal(fill, `rgb(${warning.split(',').map((n) => n.trim()).join(', ')})`)
    await notice(page).filter({ hasText: '"doing" now holds 2 cards, over its limit of 1' }).waitFor()
    // A reorder inside the column, over its limit already, says only that the order was saved.
    const top = await card(doing, 'two').boundingBox()
    await mouseDrag(page, card(doing, 'one').locator('.handle'), top.x + top.width / 2, top.y + 4)
    await until(() => board.sql(`select string_agg(name, ',' order by position) from issues where status_id = ${seeded.statuses[1].id}`) === 'one,two', 'the reorder stored')
    await notice(page).filter({ hasText: /^The new order was saved$/ }).waitFor()
  })

  it('has no assignees in the edit dialog of a board without accounts', async () => {
    const { page } = await openCard('Fix the gate')
    await dialog(page).getByRole('button', { name: 'edit', exact: true }).click()
    await dialog(page).getByLabel('Name', { exact: true }).waitFor()
    await dialog(page).getByLabel('Project').waitFor()
    assert.equal(await dialog(page).locator('.assignee-picker').count(), 0)
  })

  it('finds cards due this week with a free word, and each chip beside the field adds its condition to the words', async () => {
    const seeded = await board.seed({
      statuses: ['todo', 'done'],
      issues: ['paint soon', 'paint later', 'paint late', 'sand soon', 'paint files'].map((name, position) => ({ name, status: 0, position })),
    })
    const [soon, later, late, sand, files] = seeded.issues
    const day = (days) => new Date(Date.now() + days * 24 * 3600 * 1000).toISOString().slice(0, 10) + 'T00:00:00Z'
    await board.api('PUT', `/api/issues/${soon.id}/due`, { due: day(2), time: false })
    await board.api('PUT', `/api/issues/${sand.id}/due`, { due: day(3), time: false })
    await board.api('PUT', `/api/issues/${later.id}/due`, { due: day(30), time: false })
    await board.api('PUT', `/api/issues/${late.id}/due`, { due: day(-3), time: false })
    await fetch(`${board.base}/api/issues/${files.id}/attachments`, { method: 'POST', headers: { 'X-File-Name': 'a.txt' }, body: 'x' })
    const { page } = await board.open()
    const todo = column(page, 'todo')
    await until(async () => (await names(todo)).length === 5, 'the board')
    const search = page.getByRole('textbox', { name: 'search' })
    const showing = async (want, what) => until(async () => JSON.stringify(await names(todo)) === JSON.stringify(want), `${what} to show ${want}`)
    for (const [text, want] of [['due:week', ['paint soon', 'sand soon']], ['due:week paint', ['paint soon']], ['paint due:week', ['paint soon']], ['due:week later', []]]) {
      await search.fill(text)
      await showing(want, `"${text}"`)
    }
    const chips = page.getByRole('group', { name: 'common searches' })
    for (const [chip, term, want] of [['overdue', 'due:overdue', ['paint late']], ['due this week', 'due:week', ['paint soon']], ['with files', 'has:attachment', ['paint files']]]) {
      await search.fill('paint')
      await chips.getByRole('button', { name: chip }).click()
      await showing(want, `"paint" and the chip ${chip}`)
      assert.equal(await search.inputValue(), `paint ${term}`)
      await chips.getByRole('button', { name: chip }).click()
      await showing(['paint soon', 'paint later', 'paint late', 'paint files'], `"paint" without the chip ${chip}`)
    }
  })
})

describe('work in a card\'s details on a board with accounts', { timeout: 600_000 }, () => {
  const people = {}
  let seeded = null

  const person = (name, role) => invite(board.base, people.ann.cookie, name, role)

  // Opens the board signed in as `who`, at `path`.
  async function openAs(who, path = '/') {
    const [name, value] = who.cookie.split('=')
    const session = await board.open(board.base, { path, prepare: (page) => page.context().addCookies([{ name, value, url: board.base }]) })
    await until(async () => (await names(column(session.page, 'todo'))).length > 0, 'the board')
    return session
  }
  const detailsOf = (issue) => `/#/issue/${seeded.project.key}-${issue.id}`

  before(async () => {
    seeded = await board.seed({
      statuses: ['todo', 'done'],
      issues: ['fix the roof', 'fix the door', 'paint the door'].map((name, position) => ({ name, status: 0, position })),
    })
    people.ann = await firstAccount(board.base, { name: 'Ann Admin', email: 'ann@example.com', password: "Ann's password" })
    people.eda = await person('Eda Editor', 'editor')
    people.ned = await person('Ned Editor', 'editor')
    people.vic = await person('Vic Viewer', 'viewer')
  }, { timeout: 60_000 })

  it('lets a comment be changed by its author and an admin only', async () => {
    const [roof] = seeded.issues
    const written = await as(people.eda.cookie, 'POST', `/api/issues/${roof.id}/comments`, { body: 'by Eda' })
    assert.equal(written.status, 200)
    const edit = (d) => d.getByRole('button', { name: /^edit the comment/ })
    const remove = (d) => d.getByRole('button', { name: /^delete the comment/ })

    // Another editor sees no control on Eda's comment.
    const ned = await openAs(people.ned, detailsOf(roof))
    await dialog(ned.page).locator('.comment-body', { hasText: 'by Eda' }).waitFor()
    assert.equal(await edit(dialog(ned.page)).count(), 0)
    assert.equal(await remove(dialog(ned.page)).count(), 0)
    await ned.context.close()

    // Eda edits hers.
    const eda = await openAs(people.eda, detailsOf(roof))
    const de = dialog(eda.page)
    await edit(de).click()
    await de.getByLabel('comment', { exact: true }).fill('by Eda, edited')
    await de.getByRole('button', { name: 'save', exact: true }).click()
    await until(() => board.sql(`select body from comments where issue_id = ${roof.id}`) === 'by Eda, edited', 'the edit stored')
    await de.locator('.comment-body', { hasText: 'by Eda, edited' }).waitFor()
    await eda.context.close()

    // The admin may edit and delete it.
    const ann = await openAs(people.ann, detailsOf(roof))
    const da = dialog(ann.page)
    await da.locator('.comment-body', { hasText: 'by Eda, edited' }).waitFor()
    assert.equal(await edit(da).count(), 1)
    await remove(da).click()
    await da.locator('.delete-question').getByRole('button', { name: 'delete', exact: true }).click()
    await until(() => board.sql(`select count(*) from comments where issue_id = ${roof.id}`) === '0', 'the delete stored')
    await until(async () => (await da.locator('.comment').count()) === 0, 'the comment gone')
    await ann.context.close()

    // Eda deletes one of her own.
    await as(people.eda.cookie, 'POST', `/api/issues/${roof.id}/comments`, { body: 'again by Eda' })
    const again = await openAs(people.eda, detailsOf(roof))
    await dialog(again.page).locator('.comment-body', { hasText: 'again by Eda' }).waitFor()
    await remove(dialog(again.page)).click()
    await dialog(again.page).locator('.delete-question').getByRole('button', { name: 'delete', exact: true }).click()
    await until(() => board.sql(`select count(*) from comments where issue_id = ${roof.id}`) === '0', 'her delete stored')
    await again.context.close()
  })

  it('sets the assignees in the edit dialog with the card\'s other changes, and shows a refusal', async () => {
    const [, door] = seeded.issues
    const { page, context } = await openAs(people.ann)
    const todo = column(page, 'todo')
    const editDialog = async (name) => {
      await card(todo, name).getByRole('button', { name: 'issue menu' }).click()
      await page.locator('.v-overlay--active .v-list-item', { hasText: /^edit$/ }).click()
      await dialog(page).locator('.assignee-picker').waitFor()
    }
    await editDialog('fix the door')
    await dialog(page).getByLabel('Name', { exact: true }).fill('fix the front door')
    await pick(page, 'assignees', 'Eda Editor')
    await pick(page, 'assignees', 'Ned Editor')
    await dialog(page).getByRole('button', { name: 'save', exact: true }).click()
    await until(() => board.sql(`select name from issues where id = ${door.id}`) === 'fix the front door', 'the name stored')
    await until(() => board.sql(`select string_agg(account_id::text, ',' order by account_id) from card_assignees where issue_id = ${door.id}`) === `${people.eda.id},${people.ned.id}`, 'the assignees stored')
    await until(async () => (await page.locator('.v-overlay--active').count()) === 0, 'the dialog closed')
    await card(todo, 'fix the front door').locator('.card-person', { hasText: 'EE' }).waitFor()

    // A refused set of assignees is said, and the dialog stays.
    await page.route('**/api/issues/*/assignees', (route) => route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify({ status: 'Error', message: 'account_ids: no account 99', data: null }) }))
    await editDialog('fix the front door')
    await pick(page, 'assignees', 'Eda Editor')
    await dialog(page).getByRole('button', { name: 'save', exact: true }).click()
    await notice(page).filter({ hasText: 'account_ids: no account 99' }).waitFor()
    assert.equal(await dialog(page).locator('.assignee-picker').count(), 1)
    await closeAll(page)
    await context.close()

    // A viewer, who may not assign, sees no picker in the details nor in the edit dialog.
    const vic = await openAs(people.vic, detailsOf(door))
    await dialog(vic.page).locator('.details-name').waitFor()
    assert.equal(await dialog(vic.page).locator('.assignee-picker').count(), 0)
    await dialog(vic.page).getByRole('button', { name: 'edit', exact: true }).click()
    await dialog(vic.page).getByLabel('Name', { exact: true }).waitFor()
    assert.equal(await dialog(vic.page).locator('.assignee-picker').count(), 0)
    await vic.context.close()
  })

  it('finds cards by an assignee\'s name and with the chip "mine", each with a free word', async () => {
    const [roof, door, paint] = seeded.issues
    await as(people.ann.cookie, 'PUT', `/api/issues/${roof.id}/assignees`, { account_ids: [people.eda.id] })
    await as(people.ann.cookie, 'PUT', `/api/issues/${door.id}/assignees`, { account_ids: [people.eda.id, people.ned.id] })
    await as(people.ann.cookie, 'PUT', `/api/issues/${paint.id}/assignees`, { account_ids: [people.ned.id] })
    const { page } = await openAs(people.ned)
    const todo = column(page, 'todo')
    const search = page.getByRole('textbox', { name: 'search' })
    const showing = async (want, what) => until(async () => JSON.stringify(await names(todo)) === JSON.stringify(want), `${what} to show ${want}`)
    for (const [text, want] of [['assignee:eda', ['fix the roof', 'fix the front door']], ['assignee:ned door', ['fix the front door', 'paint the door']], ['roof assignee:Editor', ['fix the roof']], ['assignee:nobody', []]]) {
      await search.fill(text)
      await showing(want, `"${text}"`)
    }
    await search.fill('fix')
    await page.getByRole('group', { name: 'common searches' }).getByRole('button', { name: 'mine' }).click()
    await showing(['fix the front door'], '"fix" and the chip mine')
    assert.equal(await search.inputValue(), 'fix assignee:me')
  })
})
