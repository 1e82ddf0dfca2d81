// Single sign-on in the page against a real OpenID provider: oidc-provider
// (provider.js) as a process of its own on a free loopback port, over HTTPS
// with a certificate of a throwaway CA made here, which the board trusts
// through auth.oidc.ca_file (so the board's TLS client is what is tested;
// the browser is told to accept the provider's certificate). The board has
// its local admin from BOARD_ADMIN_EMAIL and BOARD_ADMIN_PASSWORD.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Board, freePort, until } from './harness.js'

const tls = mkdtempSync(join(tmpdir(), 'board-oidc-'))
const admin = { email: 'root@example.com', password: 'the local admin password' }
const secret = 'the client secret of the tests'
const people = {
  ann: { email: 'Ann@Example.com', name: 'Ann Admin', groups: ['board-admins', 'staff'] },
  eda: { email: 'eda@example.com', name: 'Eda Editor', groups: ['board-editors'] },
  sam: { email: 'sam@example.com', name: 'Sam Stranger', groups: [] },
  ivy: { email: 'ivy@example.com', name: 'Ivy Invited', groups: [] },
}

// makeCertificates makes the CA and the provider's certificate for the name
// localhost (not for its address), signed by it.
function makeCertificates() {
  const openssl = (...args) => execFileSync('openssl', args, { cwd: tls, stdio: 'ignore' })
  openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
    '-subj', '/CN=board test CA', '-keyout', 'ca.key', '-out', 'ca.pem')
  writeFileSync(join(tls, 'ext.cnf'), 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n')
  openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', '/CN=localhost',
    '-keyout', 'provider.key', '-out', 'provider.csr')
  openssl('x509', '-req', '-in', 'provider.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
    '-extfile', 'ext.cnf', '-out', 'provider.pem')
}

let providerPort = 0
let provider = null

function startProvider(board) {
  const settings = {
    port: providerPort,
    key: join(tls, 'provider.key'),
    cert: join(tls, 'provider.pem'),
    clientId: 'issue-board',
    clientSecret: secret,
    redirectUri: `${board.base}/api/oidc/callback`,
    people,
  }
  const child = spawn(process.execPath, [new URL('./provider.js', import.meta.url).pathname], {
    env: { ...process.env, OIDC_TEST_PROVIDER: JSON.stringify(settings) },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  provider = child
  let output = ''
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the provider did not start:\n${output}`)), 30_000)
    child.stderr.on('data', (d) => { output += d })
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`the provider exited with ${code}:\n${output}`)) })
    child.stdout.on('data', (d) => {
      output += d
      if (output.includes('provider listening')) { clearTimeout(timer); resolve() }
    })
  })
}

function stopProvider() {
  if (!provider || provider.exitCode !== null || provider.signalCode !== null) return Promise.resolve()
  const exited = new Promise((resolve) => provider.once('exit', resolve))
  provider.kill('SIGKILL')
  return exited
}

const oidcConfig = (board, more = '', host = 'localhost') => `auth:
  oidc:
    issuer: https://${host}:${providerPort}
    client_id: issue-board
    scopes: openid email profile groups
    base_url: ${board.base}
    admin_groups: [board-admins]
    editor_groups: [board-editors]
    provider_name: Test ID
${more.includes('ca_file') ? '' : `    ca_file: ${join(tls, 'ca.pem')}\n`}${more}`

const board = new Board({
  env: { BOARD_ADMIN_EMAIL: admin.email, BOARD_ADMIN_PASSWORD: admin.password, OIDC_CLIENT_SECRET: secret },
  config: (b) => oidcConfig(b),
})

before(async () => {
  makeCertificates()
  providerPort = await freePort()
  await board.start()
  await startProvider(board)
}, { timeout: 180_000 })
after(async () => {
  await stopProvider()
  await board.stop()
  rmSync(tls, { recursive: true, force: true })
})

// openSignIn opens the sign-in page in a new browser context that accepts
// the provider's certificate, and records the callbacks the browser made.
async function openSignIn(path = '/') {
  const opened = await board.open(board.base, { path, context: { ignoreHTTPSErrors: true } })
  opened.callbacks = []
  opened.page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/oidc/callback') opened.callbacks.push(r.url()) })
  return opened
}

// signInAt signs in at the provider's own page as login.
async function signInAt(page, login) {
  await page.locator('input[name=login]').waitFor({ timeout: 15_000 })
  await page.locator('input[name=login]').fill(login)
  await page.locator('input[name=password]').fill('any password')
  await page.locator('button[type=submit]').click()
}

const roleOf = (email) => board.sql(`select role from accounts where lower(email) = lower('${email}')`)

describe('single sign-on with an OpenID provider', () => {
  it('offers the provider, makes the account at the first sign-in and gives the admin group the admin role', async () => {
    const { page, context, errors, callbacks } = await openSignIn()
    await page.getByRole('heading', { name: 'Sign in' }).waitFor({ timeout: 10_000 })
    await page.getByRole('button', { name: 'sign in with Test ID' }).click()
    await signInAt(page, 'ann')
    // Back on the board, signed in as the provider named her, an admin.
    await page.getByRole('button', { name: 'Ann Admin' }).waitFor({ timeout: 15_000 })
    await page.getByRole('button', { name: 'accounts' }).waitFor()
    assert.equal(roleOf('ann@example.com'), 'admin')
    // Her account is not an invitation waiting for a password.
    const listed = await page.evaluate(async () => (await (await fetch('/api/accounts')).json()).data)
    assert.deepEqual(listed.map((a) => [a.email, a.role, a.pending]), [['root@example.com', 'admin', false], ['Ann@Example.com', 'admin', false]])
    assert.equal(board.sql("select count(*) from oidc_identities i join accounts a on a.id = i.account_id where a.email = 'Ann@Example.com'"), '1')
    const session = (await context.cookies()).find((c) => c.name === 'board_session')
    assert.ok(session?.httpOnly)
    assert.equal(session.sameSite, 'Lax')
    assert.equal(callbacks.length, 1)
    // Nothing failed but the board's reads before the sign-in (401) and the
    // provider's own page's web font and icon, which this machine cannot get.
    assert.deepEqual(errors.filter((e) => !/status of 401|ERR_NAME_NOT_RESOLVED|status of 404/.test(e)), [])
    // The log tells of the sign-in and holds no secret of it.
    await until(() => board.serverOutput.includes('"msg":"signed in"') && board.serverOutput.includes('"via":"oidc"'), 'the sign-in record')
    const code = new URL(callbacks[0]).searchParams.get('code')
    assert.ok(code && !board.serverOutput.includes(code), 'the code is not logged')
    assert.ok(!board.serverOutput.includes(session.value), 'the session id is not logged')

    // A second sign-in of the same person (still signed in at the
    // provider) is the same account.
    await context.clearCookies({ name: 'board_session' })
    await page.goto(board.base)
    await page.getByRole('button', { name: 'sign in with Test ID' }).click()
    await page.getByRole('button', { name: 'Ann Admin' }).waitFor({ timeout: 15_000 })
    assert.equal(board.sql("select count(*) from accounts where lower(email) = 'ann@example.com'"), '1')
    await context.close()
  })

  it('gives the editor group the editor role, and refuses the callback replayed', async () => {
    const { page, context, callbacks } = await openSignIn()
    await page.getByRole('button', { name: 'sign in with Test ID' }).click()
    await signInAt(page, 'eda')
    await page.getByRole('button', { name: 'Eda Editor' }).waitFor({ timeout: 15_000 })
    assert.equal(roleOf('eda@example.com'), 'editor')
    assert.equal(await page.getByRole('button', { name: 'accounts' }).count(), 0)

    // The same callback again, in the same browser once signed out: the
    // sign-in was used up, nobody is signed in by it.
    const sessions = board.sql('select count(*) from sessions')
    await context.clearCookies({ name: 'board_session' })
    await page.goto(callbacks[0])
    await page.getByRole('alert').filter({ hasText: 'This sign-in has expired or was used already' }).waitFor()
    assert.match(page.url(), /#\/sign-in\?error=expired$/)
    assert.equal(board.sql('select count(*) from sessions'), sessions)
    // And from anywhere else, without the browser's cookie.
    const replayed = await fetch(callbacks[0], { redirect: 'manual' })
    assert.equal(replayed.status, 302)
    assert.equal(replayed.headers.get('location'), '/#/sign-in?error=expired')
    assert.equal(replayed.headers.get('set-cookie'), null)
    await context.close()
  })

  it('says the provider cannot be reached while it is down, and the password still signs in', async () => {
    await stopProvider()
    try {
      const { page, context } = await openSignIn()
      await page.getByRole('button', { name: 'sign in with Test ID' }).click()
      await page.getByRole('alert').filter({ hasText: 'The sign-in provider cannot be reached' }).waitFor({ timeout: 20_000 })
      assert.match(page.url(), /#\/sign-in\?error=unreachable$/)
      // The local admin's way in.
      await page.getByLabel('email').fill(admin.email)
      await page.getByLabel('password').fill(admin.password)
      await page.getByRole('button', { name: 'sign in', exact: true }).click()
      await page.getByRole('button', { name: 'admin', exact: true }).waitFor({ timeout: 10_000 })
      await context.close()
    } finally {
      await startProvider(board)
    }
  })

  it('refuses a provider whose certificate is not of a trusted CA or not of its name', async () => {
    for (const [what, config] of [
      ['without the test CA', oidcConfig(board, '    ca_file: ""\n')],
      ['by its address, which the certificate does not name', oidcConfig(board, '', '127.0.0.1')],
    ]) {
      board.writeConfig(config)
      await board.restartServer()
      const mark = board.serverOutput.length
      const { page, context } = await openSignIn()
      await page.getByRole('button', { name: 'sign in with Test ID' }).click()
      await page.getByRole('alert').filter({ hasText: 'The sign-in provider cannot be reached' }).waitFor({ timeout: 20_000 })
      assert.match(board.serverOutput.slice(mark), /"msg":"oidc sign-in failed"[^\n]*"error":"unreachable"[^\n]*certificate verify failed/, what)
      await context.close()
    }
  })

  it('lets only existing and invited accounts in when accounts are not made, and goes to the provider at once when told to', async () => {
    board.writeConfig(oidcConfig(board, '    create_accounts: false\n    auto_redirect: true\n'))
    await board.restartServer()
    // The local admin invites Ivy (an editor) with a password sign-in.
    const signedIn = await fetch(`${board.base}/api/session`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(admin),
    })
    const cookie = signedIn.headers.get('set-cookie').split(';')[0]
    const invited = await fetch(`${board.base}/api/accounts`, {
      method: 'POST', headers: { 'Content-Type': 'application/json', Cookie: cookie },
      body: JSON.stringify({ name: 'Ivy', email: 'IVY@example.com', role: 'editor' }),
    })
    assert.equal(invited.status, 200)

    // A stranger goes to the provider at once and is refused when back.
    {
      const { page, context } = await openSignIn()
      await signInAt(page, 'sam')
      await page.getByRole('alert').filter({ hasText: 'There is no account for your email address on this board' }).waitFor({ timeout: 15_000 })
      assert.equal(board.sql("select count(*) from accounts where email = 'sam@example.com'"), '0')
      await context.close()
    }
    // The invited person gets in, with the role of the invitation.
    {
      const { page, context } = await openSignIn()
      await signInAt(page, 'ivy')
      await page.getByRole('button', { name: 'Ivy' }).waitFor({ timeout: 15_000 })
      assert.equal(roleOf('ivy@example.com'), 'editor')
      // Signed out, she stays on the sign-in page rather than being sent to
      // the provider, which would sign her in again.
      await page.getByRole('button', { name: 'Ivy' }).click()
      const providers = page.waitForResponse((r) => r.url().endsWith('/api/auth/providers'))
      await page.getByText('sign out', { exact: true }).click()
      await providers
      await page.getByRole('button', { name: 'sign in with Test ID' }).waitFor()
      await page.waitForTimeout(300)
      assert.ok(page.url().startsWith(board.base), page.url())
      await context.close()
    }
    // #/sign-in?local=1 shows the password form instead of going away.
    {
      const { page, context } = await openSignIn('/#/sign-in?local=1')
      await page.getByRole('button', { name: 'sign in with Test ID' }).waitFor({ timeout: 10_000 })
      await page.getByLabel('email').fill(admin.email)
      await page.getByLabel('password').fill(admin.password)
      await page.getByRole('button', { name: 'sign in', exact: true }).click()
      await page.getByRole('button', { name: 'admin', exact: true }).waitFor({ timeout: 10_000 })
      await context.close()
    }
  })
})
