import { notify } from '@/api/feedback'
import { useIssuesStore } from '@/stores/issues'
import { useStatusesStore } from '@/stores/statuses'
import { useLiveStore } from '@/stores/live'

// Moving cards between places. A move puts the columns' new lists into the
// issue store and sends the order message of the column the card went to
// (its complete order). When the server confirms it, a message offers
// "undo" for UNDO_FOR ms, which sends the previous orders of every column
// the move touched; when it does not, the page says so and loads the issue
// list again, so the board shows what is stored.
export const UNDO_FOR = 5000

// The columns' lists before the move under way, by status id: a drag tells
// each column of its part separately (the receiving one first).
const before = new Map()

export function remember(status, list) {
  if (!before.has(status.id)) before.set(status.id, { statusId: status.id, list })
}

const ids = (list) => list.map((issue) => issue.id)

// Puts `list` as the column of `status` and stores it; resolves to true
// when the server stored the order. Changes made elsewhere wait until the
// answer is in (the board is held).
export async function storeOrder(status, list) {
  const issues = useIssuesStore()
  const release = useLiveStore().hold()
  try {
    issues.setColumn(status.name, list)
    const stored = await issues.updatePositions({ status_id: status.id, positions: ids(list) })
    const previous = [...before.values()]
    before.clear()
    if (!stored) {
      notify('The new order was not saved')
      await issues.findAll()
      return false
    }
    if (previous.length) notify('The new order was saved', { action: { label: 'undo', run: () => restore(previous) }, timeout: UNDO_FOR })
    return true
  } finally {
    release()
  }
}

// Sends the given columns' earlier orders again, holding the board.
async function restore(previous) {
  const release = useLiveStore().hold()
  try {
    await sendOrders(previous)
  } finally {
    release()
  }
}

async function sendOrders(previous) {
  const issues = useIssuesStore()
  const statuses = new Map(useStatusesStore().statuses.map((s) => [s.id, s]))
  for (const { statusId, list } of previous) {
    const status = statuses.get(statusId)
    if (!status) continue
    issues.setColumn(status.name, list)
    if (!list.length) continue
    if (!(await issues.updatePositions({ status_id: statusId, positions: ids(list) }))) {
      notify('The new order was not saved')
      await issues.findAll()
      return
    }
  }
}

// Puts `issue` at the end of the column of `to`, taking it out of `from`.
export function moveTo(issue, from, to) {
  const columns = useIssuesStore().issuesObj
  const source = columns[from.name] ?? []
  const target = columns[to.name] ?? []
  remember(from, source)
  remember(to, target)
  useIssuesStore().setColumn(from.name, source.filter((i) => i.id !== issue.id))
  return storeOrder(to, [...target.filter((i) => i.id !== issue.id), issue])
}
