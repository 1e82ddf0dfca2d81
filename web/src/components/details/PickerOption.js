import { h } from 'vue'
import { VIcon, VListItem } from 'vuetify/components'

// An entry of a details picker's list (a select of several, its `item`
// slot): the entry as the select gives it (`item`, its props), an option
// whose chosen state is its aria-selected and a mark beside it, not a
// checkbox (a control inside an option is a control inside a control).
export default function PickerOption({ item }) {
  return h(VListItem, { ...item, role: 'option' }, {
    prepend: ({ isSelected }) => h(VIcon, { icon: isSelected ? 'mdi-checkbox-marked' : 'mdi-checkbox-blank-outline', 'aria-hidden': 'true', class: 'mr-2' }),
  })
}
PickerOption.props = ['item']
