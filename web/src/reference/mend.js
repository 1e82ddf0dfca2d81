// What the API page adds to the viewer's markup so that assistive
// technology reads it (the viewer's own markup leaves these out), kept as
// the viewer redraws: a name for each control without one (the sidebar's
// search button, the copy buttons, the language picker, the code editors),
// no aria-selected on a plain button (the sidebar's entries say
// aria-current instead), a role of tab for a tab list's other buttons, the
// visible text inside the name of a "show more" button, and a place in the
// tab order for a list that scrolls. `mendViewer(root)` mends what is there
// and what comes, and gives the function that stops it.

const NAMES = [
  ['button[role=search]', 'search'],
  ['button[class*="copy-button"]', 'copy'],
  ['button.client-libraries__select', 'more languages'],
  ['[role=textbox][contenteditable]', 'code'],
]

export function mend(root) {
  for (const [selector, name] of NAMES) {
    for (const el of root.querySelectorAll(selector)) {
      if (!el.hasAttribute('aria-label') && !el.hasAttribute('aria-labelledby')) el.setAttribute('aria-label', name)
    }
  }
  for (const el of root.querySelectorAll('button[aria-selected]:not([role])')) {
    if (el.getAttribute('aria-selected') === 'true') el.setAttribute('aria-current', 'true')
    else el.removeAttribute('aria-current')
    el.removeAttribute('aria-selected')
  }
  for (const el of root.querySelectorAll('[role=tablist] button:not([role])')) el.setAttribute('role', 'tab')
  for (const el of root.querySelectorAll('button[aria-label]')) {
    const text = el.textContent.trim()
    const label = el.getAttribute('aria-label')
    if (text && !label.toLowerCase().includes(text.toLowerCase())) el.setAttribute('aria-label', `${text}: ${label}`)
  }
  for (const el of root.querySelectorAll('ul.endpoints:not([tabindex])')) el.setAttribute('tabindex', '0')
}

export function mendViewer(root) {
  mend(root)
  let queued = false
  const observer = new MutationObserver(() => {
    if (queued) return
    queued = true
    queueMicrotask(() => {
      queued = false
      mend(root)
    })
  })
  observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ['aria-selected', 'aria-label'] })
  return () => observer.disconnect()
}
