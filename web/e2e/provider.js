// A real OpenID provider for the browser tests: oidc-provider (a certified
// implementation) served over HTTPS on 127.0.0.1 with the certificate the
// test made, its issuer https://localhost:PORT. Started by oidc.test.js as
// a process of its own with the settings in OIDC_TEST_PROVIDER (JSON: port,
// key and cert files, the client's id, secret and redirect address, and the
// people, by login, with their email, name and groups). Its own login page
// takes any login and password (oidc-provider's development pages); consent
// is taken as given. It writes "provider listening" once it listens.
import { readFileSync } from 'node:fs'
import { createServer } from 'node:https'
import { generateKeyPairSync } from 'node:crypto'
import Provider from 'oidc-provider'

const cfg = JSON.parse(process.env.OIDC_TEST_PROVIDER)
const issuer = `https://localhost:${cfg.port}`
const jwk = (type, options, kid) => ({ ...generateKeyPairSync(type, options).privateKey.export({ format: 'jwk' }), kid, use: 'sig' })

const provider = new Provider(issuer, {
  clients: [{
    client_id: cfg.clientId,
    client_secret: cfg.clientSecret,
    redirect_uris: [cfg.redirectUri],
    response_types: ['code'],
    grant_types: ['authorization_code'],
    id_token_signed_response_alg: 'ES256',
  }],
  jwks: { keys: [jwk('ec', { namedCurve: 'P-256' }, 'ec-1'), jwk('rsa', { modulusLength: 2048 }, 'rsa-1')] },
  claims: { openid: ['sub'], email: ['email', 'email_verified'], profile: ['name'], groups: ['groups'] },
  // The claims go into the ID token itself, which is all the board reads.
  conformIdTokenClaims: false,
  cookies: { keys: ['the provider of the tests'] },
  findAccount: (ctx, id) => {
    const person = cfg.people[id] ?? { email: `${id}@example.com`, name: id, groups: [] }
    return {
      accountId: id,
      claims: () => ({ sub: id, email: person.email, email_verified: true, name: person.name, groups: person.groups }),
    }
  },
  // Consent is taken as given for the one client.
  loadExistingGrant: async (ctx) => {
    const grant = new ctx.oidc.provider.Grant({ clientId: ctx.oidc.client.clientId, accountId: ctx.oidc.session.accountId })
    grant.addOIDCScope('openid email profile groups')
    await grant.save()
    return grant
  },
})

createServer({ key: readFileSync(cfg.key), cert: readFileSync(cfg.cert) }, provider.callback())
  .listen(cfg.port, '127.0.0.1', () => console.log('provider listening'))
