import 'vuetify/styles'
import '@mdi/font/css/materialdesignicons.css'
import { createVuetify } from 'vuetify'
import * as components from 'vuetify/components'
import * as directives from 'vuetify/directives'
import { aliases, mdi } from 'vuetify/iconsets/mdi'

// Application-wide component defaults.
export const defaults = {
  global: { ripple: false },
  VToolbar: { density: 'compact' },
  VRow: { dense: true },
  VSheet: { border: true, rounded: true },
  VList: { density: 'compact' },
  VCard: { variant: 'outlined' },
  VChip: { density: 'compact', variant: 'outlined', label: true },
  VNumberInput: { hideDetails: true, variant: 'outlined', density: 'compact' },
  VBtn: { variant: 'tonal', density: 'compact' },
  VTextField: { variant: 'outlined', density: 'compact', hideDetails: false },
  VTextarea: { hideDetails: true, variant: 'outlined', density: 'compact' },
}

// Returns a Vuetify instance with every component and directive, the "mdi"
// icon font as the default icon set and the defaults above.
export function makeVuetify() {
  return createVuetify({
    components,
    directives,
    icons: { defaultSet: 'mdi', aliases, sets: { mdi } },
    defaults,
  })
}
