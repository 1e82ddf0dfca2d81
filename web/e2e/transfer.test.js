// The whole board out and in from the page: "export" in the app bar
// downloads the document, "import" reads a file, shows the dry run's report
// and, on the dialog's "import", stores it and shows the board it made.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { Board, firstAccount, locate, until } from './harness.js'

const board = new Board()
before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

const { column, names } = locate
const importDialog = (page) => page.locator('.v-overlay--active .import-dialog')
const withoutTime = (doc) => doc.slice(doc.indexOf('\n'))

// Picks a file through the page's own file chooser.
async function pickFile(page, path) {
  const chooser = page.waitForEvent('filechooser')
  await page.locator('.board-import').click()
  await (await chooser).setFiles(path)
}

describe('export and import', { timeout: 300_000 }, () => {
  it('downloads the board, then brings it back into an empty board', async () => {
    await board.seed({
      statuses: ['todo', 'doing', 'empty'],
      issues: [
        { name: 'alpha', status: 0, position: 0 },
        { name: 'bravo', status: 0, position: 5, description: 'second\nline ✓' },
        { name: 'delta', status: 1, position: 0 },
      ],
    })
    board.sql("insert into labels (project_id, name, color) select id, 'Bug', 'red' from projects")
    board.sql("insert into comments (issue_id, body) select id, 'seen' from issues where name = 'alpha'")
    const { page } = await board.open()
    await column(page, 'todo').waitFor({ timeout: 10_000 })

    const download = page.waitForEvent('download')
    await page.locator('.board-export').click()
    const file = join(board.root, 'export.json')
    await (await download).saveAs(file)
    assert.match((await download).suggestedFilename(), /^board-\d{4}-\d\d-\d\d\.json$/)
    const text = readFileSync(file, 'utf8')
    const doc = JSON.parse(text)
    assert.equal(doc.format, 'issue-board')
    // The page asks for the document with a card's details (version 2).
    assert.equal(doc.version, 2)
    assert.deepEqual([doc.projects.length, doc.statuses.length, doc.issues.length], [1, 3, 3])
    assert.deepEqual([doc.labels.length, doc.comments.length], [1, 1])
    const served = await (await fetch(`${board.base}/api/export?include=details`)).text()
    assert.equal(withoutTime(text), withoutTime(served))

    board.sql('truncate issues, statuses, projects')
    await page.reload()
    await pickFile(page, file)
    const dialog = importDialog(page)
    await dialog.locator('.import-counts').getByText('1 projects, 3 columns, 3 cards').waitFor()
    await dialog.locator('.import-details').getByText('1 labels, 1 comments, 0 checklist items').waitFor()
    await dialog.locator('.import-mode').getByText('every id is kept').waitFor()
    assert.equal(board.sql('select count(*) from issues'), '0', 'the dry run stored nothing')
    await dialog.locator('.import-run').click()
    await dialog.locator('.import-done').waitFor({ timeout: 30_000 })
    await until(async () => (await names(column(page, 'todo'))).join() === 'alpha,bravo', 'the imported board')
    assert.deepEqual(await names(column(page, 'doing')), ['delta'])
    await column(page, 'empty').waitFor()
    assert.equal(withoutTime(await (await fetch(`${board.base}/api/export?include=details`)).text()), withoutTime(text))
    assert.equal(board.sql("select body from comments"), 'seen')
    await dialog.locator('.import-close').click()
  })

  it('shows the problems of a bad file and imports nothing', async () => {
    await board.seed({ statuses: ['todo'], issues: [{ name: 'alpha', status: 0, position: 0 }] })
    const { page } = await board.open()
    await column(page, 'todo').waitFor({ timeout: 10_000 })
    const file = join(board.root, 'bad.json')
    writeFileSync(file, JSON.stringify({
      format: 'issue-board', version: 1, projects: [], statuses: [],
      issues: [{ id: 1, name: 'x', description: null, position: 0, created: 'soon', status_id: 9, project_id: 1 }],
    }))
    await pickFile(page, file)
    const dialog = importDialog(page)
    await dialog.locator('.import-problem-count').getByText('3 problems').waitFor()
    const problems = await dialog.locator('.import-problems li').allTextContents()
    assert.deepEqual(problems.map((p) => p.split(':')[0].trim()), ['issues[0].created', 'issues[0].status_id', 'issues[0].project_id'])
    assert.equal(await dialog.locator('.import-run').isDisabled(), true)
    await dialog.locator('.import-close').click()
    assert.equal(board.sql('select count(*) from issues'), '1')
  })

  it('says why an import failed', async () => {
    await board.seed({ statuses: ['full'], issues: [{ name: 'last', status: 0, position: 0 }] })
    board.sql('update issues set position = 4294967295')
    const { page } = await board.open()
    await column(page, 'full').waitFor({ timeout: 10_000 })
    // Sound as a document, but its card has no position left after the
    // last one of the column it goes into.
    const file = join(board.root, 'full.json')
    writeFileSync(file, JSON.stringify({
      format: 'issue-board', version: 1,
      projects: [{ id: 1, name: 'P', description: null, key: 'P' }],
      statuses: [{ id: 1, name: 'full', description: null, position: 0 }],
      issues: [{ id: 1, name: 'x', description: null, position: 0, created: '2026-01-01T00:00:00Z', status_id: 1, project_id: 1 }],
    }))
    await pickFile(page, file)
    const dialog = importDialog(page)
    await dialog.locator('.import-mode').getByText('1 of the columns go into columns of the same name').waitFor()
    await dialog.locator('.import-run').click()
    await dialog.locator('.import-failure').getByText('issues_position_check').waitFor()
    await page.locator('.feedback-text').getByText('issues_position_check').waitFor()
    assert.equal(board.sql('select count(*) from issues'), '1')
    assert.equal(board.sql('select count(*) from projects'), '1')
    await dialog.locator('.import-close').click()
  })
  // Last: the first account closes this board for good.
  it('says which assignees and authors of a file no account has', async () => {
    await board.seed({ statuses: ['todo'], issues: [{ name: 'alpha', status: 0, position: 0 }] })
    const first = { name: 'Ann', email: 'ann@example.com', password: "ann's password" }
    await firstAccount(board.base, first)
    const { page, context } = await board.open(undefined, { path: '/#/sign-in' })
    const signIn = await context.request.post(`${board.base}/api/session`, { data: { email: first.email, password: first.password } })
    assert.equal(signIn.status(), 200)
    await page.goto(board.base + '/')
    await column(page, 'todo').waitFor({ timeout: 10_000 })
    const file = join(board.root, 'people.json')
    const row = { id: 1, name: 'x', description: null, position: 0, created: '2026-01-01T00:00:00Z', status_id: 1, project_id: 1 }
    writeFileSync(file, JSON.stringify({
      format: 'issue-board', version: 2,
      projects: [{ id: 1, name: 'P', description: null, key: 'P' }],
      statuses: [{ id: 1, name: 'todo', description: null, position: 0 }],
      issues: [row], wip_limits: [], due_dates: [], labels: [], card_labels: [],
      assignees: [{ issue_id: 1, account_id: 1, email: 'ANN@example.com' }, { issue_id: 1, account_id: 2, email: 'gone@example.com' }],
      comments: [{ id: 1, issue_id: 1, author_id: 2, author_email: 'gone@example.com', body: 'hi', created: '2026-01-01T00:00:00Z', edited: null }],
      checklist: [],
    }))
    await pickFile(page, file)
    const dialog = importDialog(page)
    await dialog.locator('.import-details').getByText('0 labels, 1 comments, 0 checklist items, 2 assignees').waitFor()
    await dialog.locator('.import-accounts').getByText('of 1 assignees (they are left out)').waitFor()
    await dialog.locator('.import-accounts').getByText("of 1 comments' authors").waitFor()
    await dialog.locator('.import-run').click()
    await dialog.locator('.import-done').waitFor({ timeout: 30_000 })
    assert.equal(board.sql("select count(*) from card_assignees c join issues i on i.id = c.issue_id where i.name = 'x'"), '1')
    assert.equal(board.sql("select coalesce(author_id::text, 'none') from comments where body = 'hi'"), 'none')
    await dialog.locator('.import-close').click()
  })
})
