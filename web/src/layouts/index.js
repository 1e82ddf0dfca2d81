// Registers every layout of this folder as a global component named after
// its file (BlankLayout, DefaultLayout).
const layouts = import.meta.glob('./*.vue', { eager: true })

export function registerLayouts(app) {
  for (const [path, module] of Object.entries(layouts).sort(([a], [b]) => a.localeCompare(b))) {
    const name = path.replace(/^.*\//, '').replace(/\.vue$/, '')
    app.component(name, module.default)
  }
}
