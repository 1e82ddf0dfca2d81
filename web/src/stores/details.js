import { shallowRef } from 'vue'
import { defineStore } from 'pinia'
import { apiClient } from '@/api/client'
import { dataUrl, readFile, tokenStored } from '@/api/files'
import { saveFile } from '@/api/transfer'
import { failureText, useApi } from '@/api/useApi'
import { useAccountStore } from '@/stores/account'
import { useFeedbackStore } from '@/stores/feedback'
import { useIssuesStore } from '@/stores/issues'
import { useStatusesStore } from '@/stores/statuses'

// What a card's details show beyond the card itself, read when they open:
// its comments (oldest first), checklist items (by position), attachments
// and the account that made it. Every update of the card that reaches the
// page while they are open (a comment edited, an item renamed or moved, a
// file added elsewhere: each arrives as an update of the card, see the
// live store) reads them again (`changed`), the updates of REREAD_MS read
// together, and an answer overtaken by a later read is dropped; what the
// person is typing lives in the components and stays. Changes go to the
// server and, once it answered, the lists are read again; the card's own
// fields (labels, assignees, due date) are set from the card it answers
// with. A failure is shown by the shared feedback and changes nothing.
// `uploads` are the files under way: {name, loaded, total}.
//
// Attachments: an image (PNG, JPEG, GIF, WebP) shows as a thumbnail,
// `thumbnail(a)` its source: the file itself (`?inline=1`), or on a board
// whose page holds a shared token (api/files.js) a data: URL read with
// the token, for images of at most THUMBNAIL_MAX bytes only (null
// otherwise, and until it is read). `download(a)` saves a file there the
// same way (a link downloads it elsewhere), with the busy bar while it
// comes and the failure's text when it fails.
export const REREAD_MS = 100
export const STALL_MS = 30_000
export const IMAGES = /^image\/(png|jpeg|gif|webp)$/i
export const THUMBNAIL_MAX = 512 * 1024
const fileUrl = (a) => `/api/attachments/${a.id}`

export const useDetailsStore = defineStore('details', () => {
  const api = useApi()
  const issues = useIssuesStore()
  const statuses = useStatusesStore()
  const account = useAccountStore()
  const feedback = useFeedbackStore()
  const issueId = shallowRef(null)
  const comments = shallowRef([])
  const checklist = shallowRef([])
  const attachments = shallowRef([])
  const creator = shallowRef(null)
  const loading = shallowRef(false)
  const uploads = shallowRef([])
  const thumbnails = shallowRef(new Map())

  let reads = 0
  async function load() {
    const id = issueId.value
    if (id === null) return
    const read = ++reads
    loading.value = true
    const [c, k, a, who] = await Promise.all([
      api.get({ url: `/api/issues/${id}/comments` }),
      api.get({ url: `/api/issues/${id}/checklist` }),
      api.get({ url: `/api/issues/${id}/attachments` }),
      account.accounts ? api.get({ url: `/api/issues/${id}/creator` }) : null,
    ])
    if (issueId.value !== id || read !== reads) return
    comments.value = c ?? []
    checklist.value = k ?? []
    attachments.value = a ?? []
    creator.value = who ?? null
    loading.value = false
    if (tokenStored()) readThumbnails(id)
  }

  // Reads the thumbnails not read yet of the card `id`'s small images.
  async function readThumbnails(id) {
    const wanted = attachments.value.filter((a) => IMAGES.test(a.content_type) && a.size <= THUMBNAIL_MAX && !thumbnails.value.has(a.id))
    for (const a of wanted) {
      try {
        const url = await dataUrl(await readFile(`${fileUrl(a)}?inline=1`))
        if (issueId.value !== id) return
        thumbnails.value = new Map(thumbnails.value).set(a.id, url)
      } catch {
        // No thumbnail: the file's mark shows instead.
      }
    }
  }

  function thumbnail(a) {
    if (!IMAGES.test(a.content_type)) return null
    return tokenStored() ? thumbnails.value.get(a.id) ?? null : `${fileUrl(a)}?inline=1`
  }

  // Saves attachment `a` through the HTTP client; resolves to true once
  // the browser has it.
  async function download(a) {
    const done = feedback.track()
    try {
      saveFile(await readFile(fileUrl(a)), a.name)
      return true
    } catch (error) {
      feedback.notify(`${a.name}: ${failureText(error)}`)
      return false
    } finally {
      done()
    }
  }

  function open(id) {
    if (issueId.value === id) return
    issueId.value = id
    comments.value = []
    checklist.value = []
    attachments.value = []
    thumbnails.value = new Map()
    creator.value = null
    load()
  }

  function close() {
    issueId.value = null
  }

  // Cards were updated elsewhere (their ids; none: any card may have
  // changed, as after the list was loaded again).
  let rereading = null
  function changed(ids) {
    if (issueId.value === null || (ids && !ids.includes(issueId.value)) || rereading !== null) return
    rereading = setTimeout(() => {
      rereading = null
      load()
    }, REREAD_MS)
  }

  // Sends one change and reads the lists again once it was stored.
  async function change(method, url, body) {
    const answer = await api.exchange(method, { url, body })
    if (answer) await load()
    return Boolean(answer)
  }
  // Sets one of the own fields of card `id` and puts the card answered in
  // place; resolves to true once stored.
  async function setCardOf(id, what, body) {
    const answer = await api.put({ url: `/api/issues/${id}/${what}`, body })
    if (answer) issues.merge([answer], [], statuses.statuses)
    return Boolean(answer)
  }
  const setCard = (what, body) => setCardOf(issueId.value, what, body)

  const addComment = (body) => change('post', `/api/issues/${issueId.value}/comments`, { body })
  const editComment = (id, body) => change('put', `/api/comments/${id}`, { body })
  const deleteComment = (id) => change('delete', `/api/comments/${id}`)
  const addItem = (text) => change('post', `/api/issues/${issueId.value}/checklist`, { text })
  const updateItem = (id, changes) => change('put', `/api/checklist/${id}`, changes)
  const deleteItem = (id) => change('delete', `/api/checklist/${id}`)
  // Moves item `id` by `delta` places (−1 up, +1 down).
  function moveItem(id, delta) {
    const ids = checklist.value.map((i) => i.id)
    const from = ids.indexOf(id)
    const to = from + delta
    if (from === -1 || to < 0 || to >= ids.length) return Promise.resolve(false)
    ids.splice(to, 0, ids.splice(from, 1)[0])
    return change('post', `/api/issues/${issueId.value}/checklist/positions`, { positions: ids })
  }
  // Adds the person signed in to the assignees of a card (any card, its
  // details open or not), the request sent and the card put in place once
  // answered; false, at once and doing nothing, on a board without accounts.
  function assignToMe(issue) {
    const me = account.account?.id
    if (!account.accounts || me === undefined) return false
    const ids = issue.assignee_ids ?? []
    if (ids.includes(me)) return true
    api.put({ url: `/api/issues/${issue.id}/assignees`, body: { account_ids: [...ids, me] } })
      .then((answer) => { if (answer) issues.merge([answer], [], statuses.statuses) })
    return true
  }
  const setLabels = (labelIds) => setCard('labels', { label_ids: labelIds })
  const setAssignees = (accountIds) => setCard('assignees', { account_ids: accountIds })
  // Sets the assignees of any card (its details open or not), as the edit dialog does.
  const assign = (id, accountIds) => setCardOf(id, 'assignees', { account_ids: accountIds })
  const setDue = ({ due, time }) => setCard('due', { due, time })
  const deleteAttachment = (id) => change('delete', `/api/attachments/${id}`)

  // Uploads a file (a File or Blob with a name) as the card's attachment,
  // with its progress in `uploads`; resolves to true once stored. A large
  // file on a slow line takes as long as it takes: the upload has no
  // overall timeout, and is given up only when STALL_MS pass without a
  // byte of it moving (or, once all is sent, without the answer). A
  // failure says the file's name and why.
  async function upload(file) {
    const entry = { name: file.name, loaded: 0, total: file.size }
    uploads.value = [...uploads.value, entry]
    const abort = new AbortController()
    let stall = null
    const watchStall = () => {
      clearTimeout(stall)
      stall = setTimeout(() => abort.abort(), STALL_MS)
    }
    const progress = (e) => {
      entry.loaded = e.loaded
      uploads.value = [...uploads.value]
      watchStall()
    }
    watchStall()
    try {
      await apiClient.post(`/api/issues/${issueId.value}/attachments`, file, {
        headers: { 'Content-Type': file.type || 'application/octet-stream', 'X-File-Name': encodeURIComponent(file.name) },
        onUploadProgress: progress,
        timeout: 0,
        signal: abort.signal,
        transformRequest: [(data) => data],
      })
      await load()
      return true
    } catch (error) {
      const message = abort.signal.aborted
        ? `nothing moved for ${STALL_MS / 1000} s; the upload was given up`
        : error?.response?.data?.message ?? error?.message ?? 'the upload failed'
      feedback.notify(`${file.name}: ${message}`)
      return false
    } finally {
      clearTimeout(stall)
      uploads.value = uploads.value.filter((u) => u !== entry)
    }
  }

  return {
    issueId, comments, checklist, attachments, creator, loading, uploads,
    open, close, load, changed,
    addComment, editComment, deleteComment, addItem, updateItem, deleteItem, moveItem,
    setLabels, setAssignees, assign, assignToMe, setDue, upload, deleteAttachment,
    thumbnails, thumbnail, download, tokenStored,
  }
})
