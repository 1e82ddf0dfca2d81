import { issueKey } from '@/board/filter'

// The address of an issue's details, which the board keeps in the page's
// address while they are open: "#/issue/KEY-id" (the KEY-id form of
// filter.js). issueIdOf reads the id back from such an address, whatever
// key it names (a project's key may change); null for any other address.
export function issueHash(issue, project) {
  return `#/issue/${issueKey(issue, project)}`
}

export function issueIdOf(hash) {
  let text = hash ?? ''
  try {
    text = decodeURIComponent(text)
  } catch {
    return null
  }
  const match = /^#\/issue\/(?:[^/]*-)?(\d+)$/.exec(text)
  return match ? Number(match[1]) : null
}
