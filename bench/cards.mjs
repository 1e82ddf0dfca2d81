// The browser benchmark's board of cards with details (bench/board.mjs):
// the accounts it signs in with, its seeding in a few SQL statements, and
// the two measures taken inside the page, the opening of a card's details
// and the search.
//
// Both in-page measures run on the page's own clock (performance.now) and
// end when the result has been painted: a frame is counted as painted when
// a task queued from its requestAnimationFrame callback runs (that task
// runs after the frame's rendering), and the DOM counts as settled once a
// painted frame passed without a mutation of the document (a
// MutationObserver over all of it), the end being the painting of the last
// frame that changed it. So what is timed is what a person waits for: the
// page's work, Vue's rendering, the style, layout and paint of the result,
// and any further rendering the result causes (a column rendering its next
// page of cards when the filtered list is short).
//
// - The details: from the click on a card's name (the click event's own
//   timeStamp, the moment the browser took the input) until a painted frame
//   shows the dialog with the card's name, every comment and every
//   attachment entry, each thumbnail loaded and decoded (complete, with its
//   natural width). The dialog's opening transition still runs then: its
//   content is shown, growing to its size.
// - The search: the search field applies its text a little after the last
//   key stroke (SEARCH_DELAY in stores/board.js, the wait for more typing);
//   the time counted starts where it applies it: the text is put in the
//   field and, once that has been painted, the board store's applied query
//   (`query`, what the field's timer sets) is set to it, as the timer would.
//   It ends when the board has rendered the filtered columns (settled, as
//   above). The store is reached through the application the page mounted
//   (its root element's __vue_app__, set by Vue in every build).
import { png } from '../web/scripts/png.js'

// The account the page signs in as, and the people cards are assigned to.
export const ME = { name: 'Bench', email: 'bench@example.com', password: 'a bench password' }
export const PEOPLE = ['Grace Hopper', 'Alan Turing', 'Edsger Dijkstra']
// The labels of each project; a card carries two of its project's.
export const LABELS = ['bug', 'feature', 'design', 'backend', 'urgent', 'docs']
// The card whose details are opened: the first of the first column.
export const DETAILED = { name: 'issue 0', comments: 50, attachments: 5 }
// Each column's limit of cards on the board with details.
export const WIP_LIMIT = 2500

const sessionOf = (r) => /board_session=([^;]+)/.exec(r.headers.get('set-cookie'))[1]

// Makes the board one with accounts: the first account (an admin, ME) and
// the PEOPLE, invited (active, without a password). Resolves to ME's
// session cookie's value. The board has accounts for good afterwards.
export async function signIn(board) {
  const first = await fetch(`${board.base}/api/accounts/first`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(ME),
  })
  if (first.status !== 200) throw new Error(`first account: ${first.status} ${await first.text()}`)
  const session = sessionOf(first)
  for (const name of PEOPLE) {
    const r = await fetch(`${board.base}/api/accounts`, {
      method: 'POST', headers: { 'Content-Type': 'application/json', Cookie: `board_session=${session}` },
      body: JSON.stringify({ name, email: `${name.split(' ')[1].toLowerCase()}@example.com`, role: 'editor' }),
    })
    if (r.status !== 200) throw new Error(`inviting ${name}: ${r.status} ${await r.text()}`)
  }
  return session
}

// The thumbnails' colours, one PNG of 32×32 pixels each.
const COLOURS = [[200, 40, 40], [40, 160, 60], [40, 80, 200], [220, 180, 30], [140, 60, 170]]

// Gives every card of a board seeded by seedMany (issue ids 1..count, issue
// k+1 named "issue k"; two projects) its details, in a few statements: two
// of its project's LABELS, one assignee (the accounts in turn), a due date
// (a date, from 30 days ago to 59 days ahead, in turn) and a checklist of 5
// items, 3 of them done; every column the limit WIP_LIMIT; and the card
// DETAILED its comments (by ME) and its attachments (small PNGs). The
// triggers of the inserted rows are switched off for the session
// (session_replication_role): each would publish a change of its card that
// nobody reads, and every reference they check is made here.
export function seedDetails(board) {
  const accounts = board.sql('select id from accounts order by id').split('\n').map(Number)
  const me = Number(board.sql(`select id from accounts where email = '${ME.email}'`))
  const names = LABELS.map((name) => `('${name}')`).join(', ')
  const files = COLOURS.slice(0, DETAILED.attachments).map((colour, n) => `(${n}, '\\x${png(32, () => [...colour, 255]).toString('hex')}'::bytea)`)
  board.sql(`set session_replication_role = replica;
    insert into labels (project_id, name, color)
      select p.id, v.name, (array['red', 'blue', 'purple', 'green', 'orange', 'teal'])[v.n]
      from projects p, (select name, row_number() over () as n from (values ${names}) v(name)) v;
    with numbered as (select id, project_id, row_number() over (partition by project_id order by id) - 1 as n from labels)
    insert into card_labels (issue_id, label_id)
      select i.id, l.id from issues i join numbered l on l.project_id = i.project_id
      where l.n = ((i.id - 1) / 2) % 6 or l.n = (((i.id - 1) / 2) % 6 + 1 + ((i.id - 1) / 12) % 5) % 6;
    insert into card_assignees (issue_id, account_id)
      select i.id, (array[${accounts.join(', ')}])[1 + (i.id - 1) % ${accounts.length}] from issues i;
    update issues set due = (current_date - 30 + ((id - 1) % 90)::int)::timestamp at time zone 'UTC', due_time = false;
    insert into checklist_items (issue_id, position, text, done)
      select i.id, g, 'step ' || (g + 1), g < 3 from issues i, generate_series(0, 4) g;
    update statuses set wip_limit = ${WIP_LIMIT};
    insert into comments (issue_id, author_id, body, created)
      select 1, ${me}, 'Comment ' || g || ': a note on the **work** with a [link](https://example.com/' || g || ') and some words of text to read.',
        now() - (${DETAILED.comments} - g) * interval '1 hour'
      from generate_series(1, ${DETAILED.comments}) g;
    with files (n, data) as (values ${files.join(', ')}),
    made as (
      insert into attachments (issue_id, name, content_type, size, uploaded_by, complete)
        select 1, 'picture ' || (n + 1) || '.png', 'image/png', length(data), ${me}, true from files order by n
        returning id, name)
    insert into attachment_chunks (attachment_id, seq, data)
      select made.id, 0, files.data from made join files on made.name = 'picture ' || (files.n + 1) || '.png';
    set session_replication_role = origin;
    analyze issues; analyze card_labels; analyze card_assignees; analyze checklist_items`)
}

// Opens the details of the card named `name` with a click on its name in
// the page and resolves to the time until they are shown (see the header).
export async function detailsShown(page, name, { comments, attachments }) {
  await page.evaluate(() => {
    window.benchClicked = null
    window.addEventListener('click', (e) => { window.benchClicked = e.timeStamp }, { capture: true, once: true })
  })
  const shown = page.evaluate(({ name, comments, attachments }) => new Promise((resolve) => {
    const ready = () => {
      const dialog = document.querySelector('.v-overlay--active .board-dialog')
      if (!dialog || dialog.querySelector('.details-name')?.textContent.trim() !== name) return false
      if (dialog.querySelectorAll('.comment').length !== comments) return false
      const entries = dialog.querySelectorAll('.attachment')
      const thumbs = [...dialog.querySelectorAll('.attachment-thumb')]
      return entries.length === attachments && thumbs.length === attachments && thumbs.every((img) => img.complete && img.naturalWidth > 0)
    }
    const frame = () => requestAnimationFrame(() => {
      const done = ready()
      setTimeout(() => (done && window.benchClicked !== null ? resolve(performance.now() - window.benchClicked) : frame()), 0)
    })
    frame()
  }), { name, comments, attachments })
  await page.locator('.board-card .card-name').filter({ hasText: new RegExp(`^${name}$`) }).first().click()
  const ms = await shown
  // Closed again, and the board as it was.
  await page.keyboard.press('Escape')
  await page.waitForFunction(() => !document.querySelector('.v-overlay--active'), null, { timeout: 10_000 })
  return ms
}

// Applies the search `text` (see the header) and resolves to {ms, shown}:
// the time until the filtered board was painted and the cards it counts
// as shown (the sum of its columns' "shown / total" counts).
export function searchShown(page, text) {
  return page.evaluate(async (text) => {
    const board = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('board')
    // Resolves when the DOM settled: the painted time of the last frame
    // that changed it (at most 300 frames are waited for).
    const settled = async () => {
      let changed = false
      const observer = new MutationObserver(() => { changed = true })
      observer.observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true })
      const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
      let end = performance.now()
      for (let n = 0; n < 300; n++) {
        changed = false
        await painted()
        if (!changed) break
        end = performance.now()
      }
      observer.disconnect()
      return end
    }
    board.search = text
    await settled()
    const start = performance.now()
    board.query = text
    const end = await settled()
    const counts = [...document.querySelectorAll('.v-col > .v-sheet .v-toolbar .v-chip')].map((chip) => Number(chip.textContent.trim().split(' / ')[0]))
    // Cleared again, and the board shown in full.
    board.search = ''
    board.query = ''
    await settled()
    return { ms: end - start, shown: counts.reduce((a, b) => a + b, 0) }
  }, text)
}
