// A card's details at work, one scenario per task: a label, a due date, a
// comment seen live on a second page, a checklist item ticked, a file
// attached and opened, the search's prefixes, a column over its limit of
// cards (set from its menu), a link to a card made on another page after the link was opened,
// and (last, since it makes the board one with accounts) an
// assignee. Each change is checked where a person sees it (the card, the
// details) and where it is kept (the database).
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { Board, locate, until } from './harness.js'
import { closeAll, dialog, openCard as openDetails, pick } from './details-page.js'

const board = new Board()

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

const { column, card, names } = locate
const shown = async (locator) => (await locator.count()) > 0
const openCard = (name, options) => openDetails(board, name, options)

describe('a card\'s details', { timeout: 600_000 }, () => {
  it('gives a card a label of its project, shown on the card', async () => {
    const { page, seeded, id } = await openCard('Fix the tap')
    await board.api('POST', `/api/projects/${seeded.project.id}/labels`, { name: 'plumbing', color: 'blue' })
    await page.reload()
    await dialog(page).locator('.details-name').waitFor()
    await pick(page, 'labels', 'plumbing')
    await until(() => board.sql(`select count(*) from card_labels where issue_id = ${id}`) === '1', 'the label stored')
    await page.keyboard.press('Escape')
    await card(column(page, 'todo'), 'Fix the tap').locator('.card-label', { hasText: 'plumbing' }).waitFor()
  })

  it('manages a project\'s labels from the project list, and deleting one asks with its count of cards', async () => {
    const seeded = await board.seed({ statuses: ['todo'], issues: [{ name: 'tagged', status: 0 }] })
    const { page } = await board.open()
    await page.locator('.v-app-bar .v-btn').filter({ hasText: /^projects$/ }).click()
    await page.getByRole('button', { name: 'labels of Website' }).click()
    const dialog = page.locator('.project-labels')
    await dialog.getByLabel('new label').fill('urgent')
    await dialog.getByRole('button', { name: 'add', exact: true }).click()
    await dialog.locator('.card-chip', { hasText: 'urgent' }).waitFor()
    const id = Number(board.sql(`select id from labels where project_id = ${seeded.project.id} and name = 'urgent'`))
    await board.api('PUT', `/api/issues/${seeded.issues[0].id}/labels`, { label_ids: [id] })
    await dialog.getByRole('button', { name: 'delete urgent' }).click()
    await dialog.getByText('One card carries it').waitFor()
    assert.equal(board.sql(`select count(*) from labels where id = ${id}`), '1')
    await dialog.getByRole('button', { name: 'delete', exact: true }).click()
    await until(() => board.sql(`select count(*) from labels where id = ${id}`) === '0', 'the label deleted')
    assert.equal(board.sql(`select count(*) from card_labels where label_id = ${id}`), '0')
  })

  it('sets a due date that the card shows, stored as the date chosen', async () => {
    const { page, id } = await openCard('Paint the door')
    const yesterday = new Date(Date.now() - 24 * 3600 * 1000).toISOString().slice(0, 10)
    await dialog(page).getByLabel('due date').fill(yesterday)
    await dialog(page).getByRole('button', { name: 'set due date' }).click()
    await until(() => board.sql(`select to_char(due at time zone 'UTC', 'YYYY-MM-DD') || ' ' || due_time from issues where id = ${id}`) === `${yesterday} false`, 'the due date stored')
    await page.keyboard.press('Escape')
    await card(column(page, 'todo'), 'Paint the door').locator('.card-due.due-overdue', { hasText: 'overdue' }).waitFor()
  })

  it('shows a due time in the zone of whoever looks, and a due date as the same date everywhere', async () => {
    const seeded = await board.seed({ statuses: ['todo'], issues: [{ name: 'timed', status: 0 }, { name: 'dated', status: 0, position: 1 }] })
    const [timed, dated] = seeded.issues
    await board.api('PUT', `/api/issues/${timed.id}/due`, { due: '2030-12-31T23:30:00Z', time: true })
    await board.api('PUT', `/api/issues/${dated.id}/due`, { due: '2030-12-31T00:00:00Z', time: false })
    for (const [timezoneId, shown] of [['Europe/Berlin', '1 Jan 2031, 00:30'], ['America/New_York', '31 Dec 2030, 18:30'], ['Asia/Tokyo', '1 Jan 2031, 08:30']]) {
      for (const [issue, want] of [[timed, shown], [dated, '31 Dec 2030']]) {
        const { page, context } = await board.open(undefined, { path: `/#/issue/${seeded.project.key}-${issue.id}`, context: { timezoneId, locale: 'en-GB' } })
        const date = dialog(page).locator('.details-due-date')
        await date.waitFor()
        assert.equal(await date.textContent(), want, `${issue.name} in ${timezoneId}`)
        await context.close()
      }
    }
  })

  it('shows a comment written on one page on another page with the same card open, and its count on the card', async () => {
    const first = await openCard('Order tiles')
    const second = await board.open(undefined, { path: `/#/issue/${first.seeded.project.key}-${first.id}` })
    await dialog(second.page).locator('.details-name').waitFor()
    await dialog(first.page).getByLabel('write a comment').fill('**Ordered** from the shop')
    await dialog(first.page).getByRole('button', { name: 'comment', exact: true }).click()
    await dialog(second.page).locator('.comment-body strong', { hasText: 'Ordered' }).waitFor()
    assert.equal(board.sql(`select body from comments where issue_id = ${first.id}`), '**Ordered** from the shop')
    await second.page.keyboard.press('Escape')
    await card(column(second.page, 'todo'), 'Order tiles').locator('.card-comments', { hasText: '1' }).waitFor()
  })

  it('opens a card from its name with its comments, whose buttons edit and delete them', async () => {
    const seeded = await board.seed({ statuses: ['todo'], issues: [{ name: 'Paint the hall', status: 0 }] })
    const id = seeded.issues[0].id
    board.sql(`insert into comments (issue_id, body) values (${id}, 'first coat'), (${id}, 'second coat')`)
    const { page } = await board.open()
    await card(column(page, 'todo'), 'Paint the hall').locator('.card-name').click()
    await dialog(page).locator('.details-name', { hasText: 'Paint the hall' }).waitFor()
    await until(async () => (await dialog(page).locator('.comment-body').allTextContents()).map((t) => t.trim()).join() === 'first coat,second coat', 'the comments')
    const [edit, remove] = [/^edit the comment of /, /^delete the comment of /].map((name) => dialog(page).getByRole('button', { name }))
    await edit.first().click()
    await dialog(page).getByLabel('comment', { exact: true }).fill('first coat, white')
    await dialog(page).getByRole('button', { name: 'save', exact: true }).click()
    await until(() => board.sql(`select string_agg(body, ',' order by id) from comments where issue_id = ${id}`) === 'first coat, white,second coat', 'the comment changed')
    // A delete asks first: "cancel" keeps the comment, "delete" deletes it.
    const question = dialog(page).locator('.delete-question', { hasText: 'Delete this comment?' })
    await remove.last().click()
    await question.getByRole('button', { name: 'cancel', exact: true }).click()
    await question.waitFor({ state: 'detached' })
    assert.equal(board.sql(`select count(*) from comments where issue_id = ${id}`), '2')
    await remove.last().click()
    await question.getByRole('button', { name: 'delete', exact: true }).click()
    await until(() => board.sql(`select string_agg(body, ',' order by id) from comments where issue_id = ${id}`) === 'first coat, white', 'the comment deleted')
    await until(async () => (await dialog(page).locator('.comment').count()) === 1, 'one comment shown')
  })

  it('ticks a checklist item, and the card reads 1/2', async () => {
    const { page, id } = await openCard('Move house')
    for (const item of ['pack', 'drive']) {
      const field = dialog(page).locator('.details-checklist input[type=text]').last()
      await field.fill(item)
      await field.press('Enter')
      await dialog(page).locator('.checklist-text', { hasText: item }).waitFor()
    }
    await dialog(page).getByRole('checkbox', { name: 'done: pack' }).click()
    await until(() => board.sql(`select string_agg(text || '=' || done, ',' order by position) from checklist_items where issue_id = ${id}`) === 'pack=true,drive=false', 'the tick stored')
    await dialog(page).locator('.details-checklist-count', { hasText: '1/2' }).waitFor()
    await page.keyboard.press('Escape')
    await card(column(page, 'todo'), 'Move house').locator('.card-checklist', { hasText: '1/2' }).waitFor()
  })

  it('attaches a picked file, lists it and gives it back as it was', async () => {
    const { page } = await openCard('Send the plan')
    const bytes = Buffer.from('<html><script>alert(1)</script></html>')
    await dialog(page).locator('input[type=file]').setInputFiles({ name: 'plan "v2".html', mimeType: 'text/html', buffer: bytes })
    const link = dialog(page).locator('.attachment-name', { hasText: 'plan "v2".html' })
    await link.waitFor()
    const href = await link.getAttribute('href')
    const answer = await page.evaluate(async (url) => {
      const r = await fetch(url)
      return { text: await r.text(), type: r.headers.get('content-type'), disposition: r.headers.get('content-disposition') }
    }, href)
    assert.equal(answer.text, bytes.toString())
    assert.equal(answer.type, 'application/octet-stream')
    assert.match(answer.disposition, /^attachment;/)
    await page.keyboard.press('Escape')
    await card(column(page, 'todo'), 'Send the plan').locator('.card-attachments', { hasText: '1' }).waitFor()
  })

  it('finds cards by label, due date and attachment with the search', async () => {
    const seeded = await board.seed({
      statuses: ['todo', 'done'],
      issues: ['alpha', 'bravo', 'charlie', 'delta'].map((name, position) => ({ name, status: 0, position })),
    })
    const [alpha, bravo, charlie] = seeded.issues
    const bug = await board.api('POST', `/api/projects/${seeded.project.id}/labels`, { name: 'bug', color: 'red' })
    await board.api('PUT', `/api/issues/${alpha.id}/labels`, { label_ids: [bug.id] })
    await board.api('PUT', `/api/issues/${bravo.id}/due`, { due: '2020-01-01T00:00:00Z', time: false })
    await fetch(`${board.base}/api/issues/${charlie.id}/attachments`, { method: 'POST', headers: { 'X-File-Name': 'a.txt' }, body: 'x' })
    const { page } = await board.open()
    const todo = column(page, 'todo')
    await until(async () => (await names(todo)).length === 4, 'the board')
    const search = page.getByRole('textbox', { name: 'search' })
    for (const [text, want] of [['label:bug', ['alpha']], ['due:overdue', ['bravo']], ['has:attachment', ['charlie']], ['label:bug alpha', ['alpha']], ['label:bug bravo', []], ['', ['alpha', 'bravo', 'charlie', 'delta']]]) {
      await search.fill(text)
      await until(async () => JSON.stringify(await names(todo)) === JSON.stringify(want), `"${text}" to show ${want}`)
    }
    // The chips beside the field add their condition, and take it out again.
    const chips = page.getByRole('group', { name: 'common searches' })
    await chips.getByRole('button', { name: 'overdue' }).click()
    await until(async () => JSON.stringify(await names(todo)) === '["bravo"]', 'the overdue chip')
    assert.equal(await search.inputValue(), 'due:overdue')
    await chips.getByRole('button', { name: 'with files' }).click()
    await until(async () => JSON.stringify(await names(todo)) === '[]', 'both chips')
    await chips.getByRole('button', { name: 'overdue' }).click()
    await until(async () => JSON.stringify(await names(todo)) === '["charlie"]', 'the files chip alone')
  })

  it('shows a column over its limit of cards, and still takes a card', async () => {
    const seeded = await board.seed({ statuses: ['todo', 'doing'], issues: [{ name: 'one', status: 0 }, { name: 'two', status: 0, position: 1 }] })
    await board.api('PUT', `/api/statuses/${seeded.statuses[0].id}/limit`, { limit: 1 })
    const { page } = await board.open()
    const chip = column(page, 'todo').locator('.column-count')
    await until(async () => (await chip.textContent())?.trim() === '2 / 1', 'the count against the limit')
    assert.ok(await shown(column(page, 'todo').locator('.column-count.over-limit')))
    // On a phone the column's tab says the same.
    const phone = await board.open(undefined, { viewport: { width: 390, height: 844 }, touch: true })
    const tab = phone.page.locator('.column-tab').filter({ hasText: 'todo' }).locator('.tab-count')
    await until(async () => (await tab.textContent())?.trim() === '2 / 1', 'the tab\'s count against the limit')
    assert.ok(await shown(phone.page.locator('.column-tab .tab-count.over-limit')))
    assert.equal(await phone.page.locator('.column-tab .tab-count.over-limit').count(), 1)
    await phone.context.close()
  })

  it('sets a column\'s limit of cards from its menu, and takes it away', async () => {
    const seeded = await board.seed({ statuses: ['todo', 'doing'], issues: [{ name: 'one', status: 0 }, { name: 'two', status: 0, position: 1 }] })
    const { page, context } = await board.open()
    const todo = column(page, 'todo')
    const chip = todo.locator('.column-count')
    const limitOf = () => board.sql(`select coalesce(wip_limit::text, 'none') from statuses where id = ${seeded.statuses[0].id}`)
    const openForm = async () => {
      await todo.getByRole('button', { name: 'column menu' }).click()
      await page.locator('.v-overlay--active .v-list-item').getByText('limit of cards', { exact: true }).click()
      return todo.locator('.column-limit')
    }
    let form = await openForm()
    await form.getByLabel('limit of cards').fill('0')
    assert.equal(await form.getByRole('button', { name: 'save' }).isDisabled(), true)
    await form.getByLabel('limit of cards').fill('1')
    await form.getByLabel('limit of cards').press('Enter')
    await until(() => limitOf() === '1', 'the limit stored')
    await form.waitFor({ state: 'detached' })
    await until(async () => (await chip.textContent())?.trim() === '2 / 1', 'the count against the limit')
    assert.ok(await shown(todo.locator('.column-count.over-limit')))
    form = await openForm()
    assert.equal(await form.getByLabel('limit of cards').inputValue(), '1')
    await form.getByRole('button', { name: 'no limit' }).click()
    await until(() => limitOf() === 'none', 'the limit taken away')
    await until(async () => (await chip.textContent())?.trim() === '2', 'the count alone')
    await context.close()
  })

  it('opens a linked card\'s details when the card, made on another page, arrives; until then the link says it is not found', async () => {
    const seeded = await board.seed({ statuses: ['todo', 'doing'], issues: [{ name: 'other', status: 0 }] })
    const key = `${seeded.project.key}-${seeded.issues[0].id + 1}`
    const first = await board.open(undefined, { path: `/#/issue/${key}` })
    await first.page.locator('.feedback', { hasText: 'issue not found' }).waitFor()
    assert.equal(await dialog(first.page).count(), 0)
    const second = await board.open()
    const todo = column(second.page, 'todo')
    await todo.getByRole('button', { name: 'create new', exact: true }).click()
    await todo.locator('.card-form').getByLabel('Name').fill('made elsewhere')
    await todo.locator('.card-form').getByRole('button', { name: 'save' }).click()
    await dialog(first.page).locator('.details-name', { hasText: 'made elsewhere' }).waitFor()
    assert.equal(await dialog(first.page).locator('.issue-key').textContent(), key)
    await first.context.close()
    await second.context.close()
  })

  it('assigns a card to the person signed in, who then finds it with assignee:me', async () => {
    const { page, context } = await openCard('Review the plan')
    const made = await context.request.post(`${board.base}/api/accounts/first`, { data: { name: 'Ada Lovelace', email: 'ada@example.com', password: 'a long password' } })
    assert.equal(made.status(), 200)
    await page.reload()
    await dialog(page).locator('.details-name').waitFor()
    await pick(page, 'assignees', 'Ada Lovelace')
    await page.keyboard.press('Escape')
    await card(column(page, 'todo'), 'Review the plan').locator('.card-person', { hasText: 'AL' }).waitFor()
    await closeAll(page)
    await page.getByRole('textbox', { name: 'search' }).fill('assignee:me')
    await until(async () => JSON.stringify(await names(column(page, 'todo'))) === '["Review the plan"]', 'only the assigned card')
    // A card made by a signed-in person names its maker in its details.
    const statusId = Number(board.sql("select id from statuses where name = 'todo'"))
    const projectId = Number(board.sql('select min(id) from projects'))
    const made2 = await context.request.post(`${board.base}/api/issues`, { data: { name: 'made by Ada', status_id: statusId, project_id: projectId } })
    assert.equal(made2.status(), 200)
    const id = (await made2.json()).data.id
    await page.getByRole('textbox', { name: 'search' }).fill('')
    await card(column(page, 'todo'), 'made by Ada').waitFor()
    await page.evaluate((hash) => { location.hash = hash }, `#/issue/WEB-${id}`)
    await dialog(page).locator('.details-creator', { hasText: 'Ada Lovelace' }).waitFor()
  })
})
