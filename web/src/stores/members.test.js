import { beforeEach, describe, expect, it } from 'vitest'
import { fakeApi, fail, freshApp, ok } from '@/testing/fakeApi'
import { useMembersStore } from '@/stores/members'

const web = { id: 1, name: 'Web', description: '', key: 'WEB' }
const app = { id: 2, name: 'App', description: '', key: 'APP' }
const account = (id, name, extra = {}) => ({ id, name, email: `${name.toLowerCase()}@example.com`, role: 'editor', active: true, pending: false, created: 'x', ...extra })
const ann = account(1, 'Ann', { role: 'admin' })
const eda = account(3, 'Eda')
const vic = account(4, 'Vic', { role: 'viewer' })
const old = account(5, 'Old', { active: false })
const member = (a, role) => ({ account_id: a.id, name: a.name, email: a.email, role })
const listed = (requests) => requests.map((r) => `${r.method} ${r.url}`)

// A promise with its resolve, to hold an answer back.
function deferred() {
  let resolve
  const promise = new Promise((r) => { resolve = r })
  return { promise, resolve }
}

beforeEach(() => {
  freshApp()
})

describe('the members store', () => {
  it('opens a project\'s access with the accounts that could join it', async () => {
    const requests = fakeApi({
      'GET /api/projects/1/members': ok({ restricted: true, members: [member(eda, 'editor')] }),
      'GET /api/accounts': ok([ann, eda, vic, old]),
    })
    const members = useMembersStore()
    await members.open(web)
    expect(listed(requests).sort()).toEqual(['GET /api/accounts', 'GET /api/projects/1/members'])
    expect(members.project).toEqual(web)
    expect(members.draft).toEqual({ restricted: true, members: [member(eda, 'editor')] })
    expect(members.candidates.map((a) => a.name)).toEqual(['Ann', 'Vic'])
    expect(members.restricted).toEqual({ 1: true })
    expect([members.loading, members.failure]).toEqual([false, ''])
  })

  it('edits the draft and sends it whole; the answer marks the project and closes the dialog', async () => {
    const requests = fakeApi({
      'GET /api/projects/2/members': ok({ restricted: false, members: [member(eda, 'editor')] }),
      'GET /api/accounts': ok([ann, eda, vic, old]),
      'PUT /api/projects/2/members': (r) => ok({
        restricted: r.body.restricted,
        members: r.body.members.map((m) => member([eda, vic].find((a) => a.id === m.account_id), m.role)),
      }),
    })
    const members = useMembersStore()
    await members.open(app)
    const steps = [
      { name: 'restrict', run: () => members.setRestricted(true), want: { restricted: true, members: [member(eda, 'editor')] } },
      { name: 'add Vic', run: () => members.add(vic.id, 'editor'), want: { restricted: true, members: [member(eda, 'editor'), member(vic, 'editor')] } },
      { name: 'add Vic twice', run: () => members.add(vic.id, 'viewer'), want: { restricted: true, members: [member(eda, 'editor'), member(vic, 'editor')] } },
      { name: 'add a deactivated one', run: () => members.add(old.id, 'viewer'), want: { restricted: true, members: [member(eda, 'editor'), member(vic, 'editor')] } },
      { name: 'Vic a viewer', run: () => members.setRole(vic.id, 'viewer'), want: { restricted: true, members: [member(eda, 'editor'), member(vic, 'viewer')] } },
      { name: 'a role no project has', run: () => members.setRole(vic.id, 'admin'), want: { restricted: true, members: [member(eda, 'editor'), member(vic, 'viewer')] } },
      { name: 'remove Eda', run: () => members.remove(eda.id), want: { restricted: true, members: [member(vic, 'viewer')] } },
    ]
    for (const step of steps) {
      step.run()
      expect(members.draft, step.name).toEqual(step.want)
    }
    expect(members.candidates.map((a) => a.name)).toEqual(['Ann', 'Eda'])
    expect(await members.save()).toBe(true)
    expect(requests.at(-1)).toMatchObject({
      method: 'PUT', url: '/api/projects/2/members',
      body: { restricted: true, members: [{ account_id: 4, role: 'viewer' }] },
    })
    expect(Object.keys(requests.at(-1).body.members[0])).toEqual(['account_id', 'role'])
    expect(members.restricted).toEqual({ 2: true })
    expect([members.project, members.draft, members.saving]).toEqual([null, null, false])
  })

  it('is saving while the answer is awaited, and keeps the draft and the server\'s text on a refusal', async () => {
    const cases = [
      { name: 'bad input', answer: fail(400, 'members: account 9 not found'), failure: 'members: account 9 not found' },
      { name: 'not an admin', answer: fail(403, 'forbidden'), failure: 'forbidden' },
      { name: 'no answer', answer: { network: 'ECONNRESET' }, failure: 'failed: ECONNRESET' },
    ]
    for (const c of cases) {
      freshApp()
      const held = deferred()
      fakeApi({
        'GET /api/projects/1/members': ok({ restricted: false, members: [] }),
        'GET /api/accounts': ok([eda]),
        'PUT /api/projects/1/members': () => held.promise,
      })
      const members = useMembersStore()
      await members.open(web)
      members.add(eda.id, 'viewer')
      const saving = members.save()
      expect(members.saving, c.name).toBe(true)
      expect(await members.save(), 'a second save while one runs').toBe(false)
      held.resolve(c.answer)
      expect(await saving, c.name).toBe(false)
      expect([members.saving, members.failure], c.name).toEqual([false, c.failure])
      expect(members.project, c.name).toEqual(web)
      expect(members.draft, c.name).toEqual({ restricted: false, members: [member(eda, 'viewer')] })
      expect(members.restricted, c.name).toEqual({ 1: false })
    }
  })

  it('shows why the access could not be read, and offers nothing to save', async () => {
    fakeApi({ 'GET /api/projects/1/members': fail(403, 'forbidden'), 'GET /api/accounts': fail(403, 'forbidden') })
    const members = useMembersStore()
    await members.open(web)
    expect([members.draft, members.failure, members.loading]).toEqual([null, 'forbidden', false])
    expect(await members.save()).toBe(false)
  })

  it('drops the answers of a dialog closed or opened for another project meanwhile', async () => {
    const held = deferred()
    fakeApi({
      'GET /api/projects/1/members': () => held.promise,
      'GET /api/projects/2/members': ok({ restricted: true, members: [member(vic, 'viewer')] }),
      'GET /api/accounts': ok([eda, vic]),
    })
    const members = useMembersStore()
    const first = members.open(web)
    await members.open(app)
    held.resolve(ok({ restricted: false, members: [member(eda, 'editor')] }))
    await first
    expect(members.project).toEqual(app)
    expect(members.draft).toEqual({ restricted: true, members: [member(vic, 'viewer')] })
    members.close()
    expect([members.project, members.draft, members.failure]).toEqual([null, null, ''])
  })

  it('reads each project\'s mark once, a refused one too', async () => {
    const requests = fakeApi({
      'GET /api/projects/1/members': ok({ restricted: true, members: [] }),
      'GET /api/projects/2/members': ok({ restricted: false, members: [] }),
      'GET /api/projects/3/members': fail(500, 'boom'),
    })
    const members = useMembersStore()
    await members.mark([1, 2, 3])
    await members.mark([1, 2, 3])
    expect(listed(requests)).toEqual(['GET /api/projects/1/members', 'GET /api/projects/2/members', 'GET /api/projects/3/members'])
    expect(members.restricted).toEqual({ 1: true, 2: false })
  })
})
