// The API page (/reference/): it shows the board's OpenAPI document under
// the page's Content-Security-Policy without a violation or an error, and
// its "try it" reaches the server with the caller's credential: the stored
// shared token of an open board, then, once the board has accounts, the
// session cookie of the person signed in, for a read and for a write (a
// project made, its answer shown).
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { Board } from './harness.js'

const TOKEN = 'a shared secret'
const board = new Board({ env: { BOARD_TOKEN: TOKEN } })

before(async () => { await board.start() }, { timeout: 180_000 })
after(() => board.stop())

// Watch collects what a page reports: policy violations, errors, and the
// answers of the API.
async function watch(page) {
  const seen = { violations: [], errors: [], answers: [] }
  await page.exposeFunction('reportViolation', (v) => seen.violations.push(v))
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      window.reportViolation(`${e.violatedDirective} ${e.blockedURI}`))
  })
  page.on('pageerror', (e) => seen.errors.push(String(e)))
  page.on('console', (m) => {
    if (m.type() === 'error') seen.errors.push(m.text())
    if (/Content Security Policy/i.test(m.text())) seen.violations.push(m.text())
  })
  page.on('response', async (r) => {
    const url = new URL(r.url())
    if (url.pathname.startsWith('/api/')) seen.answers.push({ path: url.pathname, status: r.status(), request: r.request() })
  })
  return seen
}

// TryIt opens an operation of the viewer by its summary, sends its request
// (`method` to `path`, with the body of the operation's first example)
// from the viewer's client and resolves with the answer the page got once
// the viewer shows `shown`.
async function tryIt(page, seen, summary, path, { method = 'get', shown = '200 OK' } = {}) {
  await page.getByText(summary, { exact: true }).first().click()
  await page.getByRole('button', { name: new RegExp(`Test Request.*${method} ${path.replace(/[/]/g, '\\/')}\\)`) }).click()
  const before = seen.answers.length
  await page.getByRole('button', { name: new RegExp(`^Send ${method} request to`) }).click()
  await page.getByText(shown).first().waitFor({ timeout: 10_000 })
  const answer = seen.answers.slice(before).find((a) => a.path === path)
  assert.ok(answer, `no request to ${path}`)
  return answer
}

describe('the API page', () => {
  it('is linked from the board, shows the document and tries a request with the shared token', async () => {
    await board.seed({ statuses: ['Todo'], issues: [] })
    const context = await board.browser.newContext({ viewport: { width: 1400, height: 900 } })
    await context.addInitScript((token) => window.localStorage.setItem('access_token', token), TOKEN)
    const page = await context.newPage()
    const seen = await watch(page)
    const files = []
    page.on('request', (r) => files.push(new URL(r.url()).pathname))
    await page.goto(board.base + '/')
    const link = page.getByRole('link', { name: 'API reference' })
    await link.waitFor()
    // The board's page loads nothing of the viewer.
    assert.deepEqual(files.filter((f) => /standalone|reference/.test(f)), [])
    await link.click()
    await page.waitForURL(`${board.base}/reference/`)

    const response = await page.request.get(`${board.base}/reference/`)
    assert.match(response.headers()['content-security-policy'], /default-src 'self'; script-src 'self' 'unsafe-eval'/)
    await page.getByRole('heading', { name: 'Issue board API' }).waitFor({ timeout: 20_000 })
    await page.getByText('List the projects', { exact: true }).first().waitFor()
    assert.ok(seen.answers.some((a) => a.path === '/api/openapi.json' && a.status === 200))

    const answer = await tryIt(page, seen, 'List the projects', '/api/projects')
    assert.equal(answer.status, 200)
    assert.equal(await answer.request.headerValue('authorization'), `Bearer ${TOKEN}`)
    assert.deepEqual(seen.violations, [])
    assert.deepEqual(seen.errors, [])
    await context.close()
  })

  it('tries a request with the session of the person signed in, and asks others to sign in', async () => {
    const first = await fetch(`${board.base}/api/accounts/first`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: TOKEN },
      body: JSON.stringify({ name: 'Ann', email: 'ann@example.com', password: "ann's password" }),
    })
    assert.equal(first.status, 200)

    const stranger = await board.browser.newContext()
    const away = await stranger.newPage()
    await away.goto(board.base + '/reference/')
    await away.getByRole('alert').filter({ hasText: 'Sign in on the board first' }).waitFor({ timeout: 10_000 })
    await stranger.close()

    const context = await board.browser.newContext({ viewport: { width: 1400, height: 900 } })
    const signIn = await context.request.post(`${board.base}/api/session`, {
      data: { email: 'ann@example.com', password: "ann's password" },
    })
    assert.equal(signIn.status(), 200)
    const page = await context.newPage()
    const seen = await watch(page)
    await page.goto(board.base + '/reference/')
    await page.getByRole('heading', { name: 'Issue board API' }).waitFor({ timeout: 20_000 })

    // Without the session this would answer 401.
    const answer = await tryIt(page, seen, 'List the projects', '/api/projects')
    assert.equal(answer.status, 200)
    assert.match(await answer.request.headerValue('cookie') ?? '', /board_session=/)
    assert.equal(await answer.request.headerValue('authorization'), null)

    // A write, with the same session: the example's project is made, and
    // the viewer shows the answer.
    await page.keyboard.press('Escape')
    await page.getByRole('dialog').waitFor({ state: 'hidden' })
    assert.equal(board.sql("select count(*) from projects where name = 'Mobile app'"), '0')
    const made = await tryIt(page, seen, 'Create a project', '/api/projects', { method: 'post', shown: '201 Created' })
    assert.equal(made.status, 201)
    assert.equal(made.request.method(), 'POST')
    assert.match(await made.request.headerValue('cookie') ?? '', /board_session=/)
    assert.equal(board.sql("select description || '|' || key from projects where name = 'Mobile app'"), 'iOS and Android|MOB')
    await page.getByRole('dialog').getByText('"MOB"').waitFor()
    assert.deepEqual(seen.violations, [])
    assert.deepEqual(seen.errors, [])
    await context.close()
  })
})
