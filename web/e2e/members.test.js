// A project restricted to its members, against the real server: an admin
// restricts "Website" in its members dialog and makes Eda an editor and Vic
// a viewer there; Nat, an editor of the board but no member, never receives
// its cards (not on the board, not through the change stream, not in the
// export); Eda sees them; Vic sees them without a control that changes them,
// and a write forged from Vic's page is refused. The dialog at a laptop's and
// at a phone's width. Skipped, saying so, when the server does not serve the
// project members routes.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { Board, asSession, axeFindings, firstAccount, invite, locate, sessionOf, until } from './harness.js'

const board = new Board()
const LAPTOP = { width: 1280, height: 800 }
const PHONE = { width: 390, height: 844 }
const people = {}
let served = false
let seeded = null
let app = null

const as = (cookie, method, path, body) => asSession(board.base, cookie, method, path, body)
const person = (name, role) => invite(board.base, people.ann.cookie, name, role)

before(async () => {
  await board.start()
  seeded = await board.seed({ statuses: ['Todo', 'Done'], issues: [{ name: 'Web card', status: 0 }] })
  app = await board.api('POST', '/api/projects', { name: 'App', description: 'the app' })
  await board.api('POST', '/api/issues', { name: 'App card', description: '', status_id: seeded.statuses[0].id, project_id: app.id })
  people.ann = await firstAccount(board.base, { name: 'Ann', email: 'ann@example.com', password: "Ann's password" })
  people.eda = await person('Eda', 'editor')
  people.vic = await person('Vic', 'viewer')
  people.nat = await person('Nat', 'editor')
  const probe = await as(people.ann.cookie, 'GET', `/api/projects/${seeded.project.id}/members`)
  served = probe.status === 200
}, { timeout: 180_000 })
after(() => board.stop())

function skipUnlessServed(t) {
  if (!served) t.skip('this server build does not serve GET /api/projects/{id}/members')
  return !served
}

// Opens the board signed in as `who` (the session cookie set beforehand).
function openAs(who, options = {}) {
  const [name, value] = who.cookie.split('=')
  return board.open(board.base, {
    viewport: LAPTOP,
    ...options,
    prepare: (page) => page.context().addCookies([{ name, value, url: board.base }]),
  })
}

const visible = async (locator) => (await locator.count()) > 0 && locator.first().isVisible()
const cardNamed = (page, name) => page.locator('.text-body-1', { hasText: new RegExp(`^${name}$`) })

// Opens the members dialog of `project` from the project list.
async function openMembers(page, project) {
  await page.getByRole('button', { name: 'projects', exact: true }).click()
  await page.getByRole('button', { name: `members of ${project}` }).click()
  const dialog = page.getByRole('dialog', { name: `members of ${project}` })
  await dialog.getByText('open to everyone on the board').waitFor()
  return dialog
}

// Picks `option` in the select whose input is `field` (a click on its
// field opens the menu).
async function choose(page, field, option) {
  await field.locator('xpath=ancestor::div[@role="combobox"]').click()
  await page.getByRole('option', { name: option, exact: true }).click()
}

describe('a project restricted to its members', { timeout: 300_000 }, () => {
  it('an admin restricts a project, adds members, changes a role and removes one in its dialog', async (t) => {
    if (skipUnlessServed(t)) return
    const { page, errors } = await openAs(people.ann)
    await cardNamed(page, 'Web card').waitFor()
    const dialog = await openMembers(page, 'Website')
    assert.equal(await page.locator('.restricted-mark').count(), 0)
    await dialog.getByText('no members yet').waitFor()
    await dialog.getByLabel('restricted to its members (and admins)').check()
    for (const [who, role] of [['Eda', 'editor'], ['Vic', 'editor'], ['Nat', 'viewer']]) {
      await choose(page, dialog.getByLabel('account'), `${who} (${who.toLowerCase()}@example.com)`)
      await choose(page, dialog.getByLabel('role', { exact: true }), role)
      await dialog.getByRole('button', { name: 'add' }).click()
      await dialog.getByRole('button', { name: `remove ${who}` }).waitFor()
    }
    await choose(page, dialog.getByLabel('role of Vic'), 'viewer')
    await dialog.getByRole('button', { name: 'remove Nat' }).click()
    // axe's own script tag is refused by the page's policy (see axeFindings):
    // the page's errors are read before it runs.
    assert.deepEqual(errors.splice(0), [])
    assert.deepEqual(await axeFindings(page), [])
    errors.splice(0)
    await dialog.getByRole('button', { name: 'save' }).click()
    await dialog.waitFor({ state: 'hidden' })
    await page.getByRole('img', { name: 'Website is restricted to its members' }).waitFor()
    assert.equal(await page.locator('.restricted-mark').count(), 1)

    const stored = await as(people.ann.cookie, 'GET', `/api/projects/${seeded.project.id}/members`)
    assert.equal(stored.body.data.restricted, true)
    assert.deepEqual(stored.body.data.members.map((m) => [m.name, m.role]).sort(), [['Eda', 'editor'], ['Vic', 'viewer']])
    // Opened again, the dialog shows what was stored.
    await page.getByRole('button', { name: 'members of Website' }).click()
    const again = page.getByRole('dialog', { name: 'members of Website' })
    await again.getByRole('button', { name: 'remove Vic' }).waitFor()
    assert.equal(await again.getByLabel('restricted to its members (and admins)').isChecked(), true)
    await again.getByRole('button', { name: 'cancel' }).click()
    assert.deepEqual(errors, [])
    await page.context().close()
  })

  it('shows the server\'s refusal in the dialog and keeps what was entered', async (t) => {
    if (skipUnlessServed(t)) return
    // A session of Ann's own, ended while the dialog is open.
    const signIn = await fetch(`${board.base}/api/session`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: 'ann@example.com', password: "Ann's password" }),
    })
    assert.equal(signIn.status, 200)
    const cookie = sessionOf(signIn)
    const { page } = await openAs({ cookie })
    const dialog = await openMembers(page, 'App')
    await choose(page, dialog.getByLabel('account'), 'Eda (eda@example.com)')
    await dialog.getByRole('button', { name: 'add' }).click()
    assert.equal((await as(cookie, 'DELETE', '/api/session')).status, 200)
    await until(async () => (await as(cookie, 'GET', '/api/projects')).status === 401, 'the session ended')
    await dialog.getByRole('button', { name: 'save' }).click()
    await dialog.getByRole('alert').filter({ hasText: 'unauthorized' }).waitFor()
    await dialog.getByRole('button', { name: 'remove Eda' }).waitFor()
    assert.equal(await dialog.getByRole('button', { name: 'save' }).isEnabled(), true)
    await dialog.getByRole('button', { name: 'cancel' }).click()
    const stored = await as(people.ann.cookie, 'GET', `/api/projects/${app.id}/members`)
    assert.deepEqual(stored.body.data, { restricted: false, members: [] })
    await page.context().close()
  })

  it('never gives a non-member the project\'s cards: not on the board, not in the stream, not in the export', async (t) => {
    if (skipUnlessServed(t)) return
    const { page, requests, errors } = await openAs(people.nat)
    await cardNamed(page, 'App card').waitFor()
    // A reader of the change stream of its own, from the page with its cookie.
    await page.evaluate(() => {
      window.streamed = ''
      fetch('/api/events').then(async (r) => {
        const reader = r.body.getReader()
        const text = new TextDecoder()
        for (;;) {
          const { value, done } = await reader.read()
          if (done) return
          window.streamed += text.decode(value, { stream: true })
        }
      })
    })
    await until(() => page.evaluate(() => window.streamed !== undefined), 'the stream reader')
    // Made by the admin while the page is open: one card in the restricted
    // project, then one in the open one, whose arrival tells that the first
    // had its chance.
    const secret = await as(people.ann.cookie, 'POST', '/api/issues', { name: 'Web secret', description: '', status_id: seeded.statuses[0].id, project_id: seeded.project.id })
    const news = await as(people.ann.cookie, 'POST', '/api/issues', { name: 'App news', description: '', status_id: seeded.statuses[0].id, project_id: app.id })
    assert.equal(secret.status, 200)
    await cardNamed(page, 'App news').waitFor()
    const events = (text) => [...text.matchAll(/event: (\w+)\ndata: (.*)\n/g)].map(([, event, data]) => ({ event, ...JSON.parse(data) }))
    await until(async () => events(await page.evaluate(() => window.streamed)).some((e) => e.event === 'issue' && e.id === news.body.data.id), 'the open card in the stream')
    const got = events(await page.evaluate(() => window.streamed))
    assert.deepEqual(got.filter((e) => e.event === 'issue' && e.id === secret.body.data.id), [])
    assert.equal(await visible(cardNamed(page, 'Web secret')), false)
    assert.equal(await visible(cardNamed(page, 'Web card')), false)
    assert.deepEqual(requests.filter((r) => r.path === `/api/issues/${secret.body.data.id}`), [])

    const exported = await page.evaluate(async () => {
      const r = await fetch('/api/export')
      return { status: r.status, text: await r.text() }
    })
    assert.equal(exported.status, 200)
    const document = JSON.parse(exported.text)
    assert.deepEqual(document.issues.map((i) => i.name).sort(), ['App card', 'App news'])
    assert.deepEqual(document.projects.map((p) => p.name), ['App'])
    assert.equal(exported.text.includes('Web secret') || exported.text.includes('Web card'), false)
    assert.deepEqual(errors, [])
    await page.context().close()
  })

  it('shows the cards to a member, who may edit them', async (t) => {
    if (skipUnlessServed(t)) return
    const { page, errors } = await openAs(people.eda)
    for (const name of ['Web card', 'Web secret', 'App card']) await cardNamed(page, name).waitFor()
    assert.equal(await visible(page.getByRole('button', { name: 'create new' })), true)
    const exported = await page.evaluate(async () => (await fetch('/api/export')).json())
    assert.ok(['Web card', 'Web secret'].every((name) => exported.issues.some((i) => i.name === name)))
    assert.deepEqual(errors, [])
    await page.context().close()
  })

  it('shows a viewer member the cards without an edit control, and refuses a write forged from its page', async (t) => {
    if (skipUnlessServed(t)) return
    const { page, errors } = await openAs(people.vic)
    await cardNamed(page, 'Web card').waitFor()
    for (const name of ['create new', 'column menu', 'add column', 'import']) {
      assert.equal(await visible(page.getByRole('button', { name })), false, name)
    }
    const webCard = seeded.issues[0]
    const forged = await page.evaluate(async ({ card, status, project }) => {
      const send = async (method, path, body) => {
        const r = await fetch(path, { method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
        return [r.status, (await r.json()).message]
      }
      return [
        await send('POST', '/api/issues', { name: 'forged', description: '', status_id: status, project_id: project }),
        await send('PUT', `/api/issues/${card}`, { name: 'forged' }),
        await send('POST', '/api/issues/positions', { status_id: status, positions: [card] }),
      ]
    }, { card: webCard.id, status: seeded.statuses[1].id, project: seeded.project.id })
    assert.deepEqual(forged, [[403, 'forbidden'], [403, 'forbidden'], [403, 'forbidden']])
    const stored = await as(people.ann.cookie, 'GET', `/api/issues/${webCard.id}`)
    assert.equal(stored.body.data.name, 'Web card')
    assert.equal(stored.body.data.status_id, seeded.statuses[0].id)
    const all = await as(people.ann.cookie, 'GET', '/api/issues/')
    assert.equal(all.body.data.some((i) => i.name === 'forged'), false)
    // The three refusals asked for are the only failures.
    assert.deepEqual(errors.filter((e) => !/status of 403/.test(e)), [])
    await page.context().close()
  })

  it('fits the dialog on a phone\'s screen', async (t) => {
    if (skipUnlessServed(t)) return
    const { page } = await openAs(people.ann, { viewport: PHONE, touch: true })
    await locate.column(page, 'Todo').waitFor()
    const dialog = await openMembers(page, 'Website')
    await dialog.getByRole('button', { name: 'remove Vic' }).waitFor()
    const card = page.locator('.project-members')
    const box = await card.boundingBox()
    assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= PHONE.width && box.y + box.height <= PHONE.height,
      `the dialog ${JSON.stringify(box)} lies within ${PHONE.width}×${PHONE.height}`)
    const overflow = await card.evaluate((el) => [el, ...el.querySelectorAll('.v-card-text, .member, .add-member')]
      .filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.className))
    assert.deepEqual(overflow, [], 'nothing in the dialog scrolls sideways')
    for (const control of [dialog.getByLabel('role of Eda'), dialog.getByRole('button', { name: 'remove Eda' }),
      dialog.getByRole('button', { name: 'add' }), dialog.getByRole('button', { name: 'save' })]) {
      const b = await control.boundingBox()
      assert.ok(b && b.x >= 0 && b.x + b.width <= PHONE.width, 'every control within the width')
    }
    assert.deepEqual(await axeFindings(page), [])
    await dialog.getByRole('button', { name: 'cancel' }).click()
    await page.context().close()
  })
})
