// What the accessibility suites check with axe-core besides the board's
// own screens (a11y-screens.js), in the same theme and at the same size:
// on an open board the dialog "create the first account", the import
// dialog with a file's report, the "tests" view's confirmation of a
// project's deletion and the API page; then, on the same board with its
// first account, the accounts view with an invitation's and a reset's link
// shown, the dialogs "change password" (with a refusal) and "API tokens"
// (with a new token shown once), a project's members dialog, the sign-in
// view with its refusal and the view of an invitation's link with its
// refusal. None may have a serious or critical finding, contrast included.
// Run after checkScreens: the first account closes the open board for good.
import assert from 'node:assert/strict'
import { it } from 'node:test'
import { axeFindings, locate, until } from './harness.js'
import { settled, THREE } from './a11y-screens.js'

const ANN = { name: 'Ann', email: 'ann@example.com', password: "Ann's password" }
const dialogNamed = (page, name) => page.getByRole('dialog', { name })
const view = (page, name) => page.locator('.v-app-bar .v-btn').filter({ hasText: new RegExp(`^${name}$`) }).click()
const boardShown = (page) => until(async () => (await locate.names(locate.column(page, 'todo'))).length === 2, 'the board')

// The session cookie of a sign-in answer.
const sessionOf = (r) => /board_session=[^;]+/.exec(r.headers.get('set-cookie'))[0]

async function post(board, path, body, cookie) {
  const r = await fetch(`${board.base}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(cookie ? { cookie } : {}) },
    body: JSON.stringify(body),
  })
  const json = await r.json()
  assert.equal(r.status, 200, `${path}: ${JSON.stringify(json)}`)
  return { response: r, data: json.data }
}

// The screens of an open board: a name and the steps that bring it on screen.
const OPEN = [
  {
    name: 'the dialog "create the first account"',
    show: async (page) => {
      await page.getByRole('button', { name: 'create the first account' }).click()
      await dialogNamed(page, 'create the first account').getByLabel('name').waitFor()
    },
  },
  {
    name: 'the import dialog with a file\'s report',
    show: async (page, board) => {
      const document = await (await fetch(`${board.base}/api/export`)).json()
      document.issues[0].colour = 'red'
      await page.locator('.board-import-file').setInputFiles({ name: 'board.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(document)) })
      await page.locator('.import-dialog .import-problems').waitFor()
    },
  },
  {
    name: 'the confirmation of a project\'s deletion',
    show: async (page) => {
      await view(page, 'tests')
      await page.getByRole('button', { name: 'delete' }).first().click()
      await page.locator('.v-overlay--active .project-delete').waitFor()
    },
  },
  {
    name: 'the API page',
    path: '/reference/',
    show: (page) => page.getByRole('heading', { name: 'Issue board API' }).waitFor({ timeout: 20_000 }),
  },
]

// The screens of the board with accounts; `as` is the cookie of the page
// (Ann's session, or none).
const SIGNED_IN = [
  {
    name: 'the accounts view with an invitation\'s and a reset\'s link',
    check: async (page, findings) => {
      await view(page, 'accounts')
      const accounts = page.locator('.accounts-view')
      await accounts.getByLabel('name').fill('Eda')
      await accounts.getByLabel('email').fill('eda@example.com')
      await accounts.getByRole('button', { name: 'invite' }).click()
      await accounts.locator('.shown-secret').filter({ hasText: 'invitation for eda@example.com' }).waitFor()
      await accounts.getByText('invited').first().waitFor()
      await findings()
      await accounts.getByRole('button', { name: 'reset password of Vic' }).click()
      await accounts.locator('.shown-secret').filter({ hasText: 'password reset for vic@example.com' }).waitFor()
    },
  },
  {
    name: 'the dialog "change password" with a refusal',
    show: async (page) => {
      await page.getByRole('button', { name: 'Ann' }).click()
      await page.locator('.v-overlay--active').getByText('change password').click()
      const dialog = dialogNamed(page, 'change password')
      await dialog.getByLabel('current password').fill('not her password')
      await dialog.getByLabel('new password').fill('a new password')
      await dialog.getByRole('button', { name: 'change' }).click()
      await dialog.locator('p[role=alert]').waitFor()
    },
  },
  {
    name: 'the dialog "API tokens" with a new token',
    show: async (page) => {
      await page.getByRole('button', { name: 'Ann' }).click()
      await page.locator('.v-overlay--active').getByText('API tokens').click()
      const dialog = dialogNamed(page, 'API tokens')
      await dialog.getByLabel('token name').fill(`ci ${Date.now()}`)
      await dialog.getByRole('button', { name: 'create token' }).click()
      await dialog.locator('.shown-secret code').waitFor()
    },
  },
  {
    name: 'a project\'s members dialog',
    show: async (page) => {
      await view(page, 'projects')
      await page.getByRole('button', { name: 'members of Website' }).click()
      const dialog = dialogNamed(page, 'members of Website')
      await dialog.getByText('open to everyone on the board').waitFor()
      await dialog.getByLabel('restricted to its members (and admins)').check()
      await dialog.getByLabel('account').locator('xpath=ancestor::div[@role="combobox"]').click()
      await page.getByRole('option', { name: 'Vic (vic@example.com)', exact: true }).click()
      await dialog.getByRole('button', { name: 'add' }).click()
      await dialog.getByRole('button', { name: 'remove Vic' }).waitFor()
    },
  },
  {
    name: 'the sign-in view with a refusal',
    as: 'nobody',
    show: async (page) => {
      await page.getByRole('heading', { name: 'Sign in' }).waitFor({ timeout: 10_000 })
      await page.getByLabel('email').fill(ANN.email)
      await page.getByLabel('password').fill('not her password')
      await page.getByRole('button', { name: 'sign in' }).click()
      await page.getByRole('alert').filter({ hasText: 'wrong email or password' }).waitFor()
    },
  },
  {
    name: 'the view of an invitation\'s link with a refusal',
    as: 'nobody',
    path: (people) => `/#accept=${people.link}`,
    show: async (page) => {
      await page.getByRole('heading', { name: 'Set your password' }).waitFor({ timeout: 10_000 })
      await page.getByLabel('new password').fill('short')
      await page.getByRole('button', { name: 'set password' }).click()
      await page.getByText('password: at least 8 characters').waitFor()
    },
  },
]

// Adds a test of every screen at `size` (a11y-screens.js' SIZES) in the
// theme the system prefers, `scheme`; `suffix` ends the tests' names.
export function checkViews(board, { size, scheme, suffix = '' }) {
  const at = `at ${size.name}${suffix}`
  const people = {}
  const open = (path = '/', cookie = null) => board.open(undefined, {
    viewport: size.viewport,
    touch: size.touch,
    path,
    prepare: async (page) => {
      await page.emulateMedia({ colorScheme: scheme })
      if (cookie) {
        const [name, value] = cookie.split('=')
        await page.context().addCookies([{ name, value, url: board.base }])
      }
    },
  })

  for (const screen of OPEN) {
    it(`${screen.name} ${at} has no serious or critical finding`, async () => {
      await board.seed(THREE)
      const { page, context } = await open(screen.path)
      if (!screen.path) await boardShown(page)
      await screen.show(page, board)
      await settled(page)
      assert.deepEqual(await axeFindings(page), [])
      await context.close()
    })
  }

  it(`the first account ${at} is made (for the screens of a board with accounts)`, async () => {
    await board.seed(THREE)
    const first = await post(board, '/api/accounts/first', ANN)
    people.ann = sessionOf(first.response)
    await post(board, '/api/accounts', { name: 'Vic', email: 'vic@example.com', role: 'viewer' }, people.ann)
    const invited = await post(board, '/api/accounts', { name: 'Nat', email: 'nat@example.com', role: 'editor' }, people.ann)
    people.link = invited.data.token
  })

  for (const screen of SIGNED_IN) {
    it(`${screen.name} ${at} has no serious or critical finding`, async () => {
      assert.ok(people.ann, 'the first account was made')
      const cookie = screen.as === 'nobody' ? null : people.ann
      const path = typeof screen.path === 'function' ? screen.path(people) : screen.path
      const { page, context } = await open(path, cookie)
      if (cookie) await boardShown(page)
      const findings = async () => {
        await settled(page)
        assert.deepEqual(await axeFindings(page), [])
      }
      if (screen.check) await screen.check(page, findings)
      else await screen.show(page)
      await findings()
      await context.close()
    })
  }
}
