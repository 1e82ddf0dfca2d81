import { ref } from 'vue'

// A counter line with a button that adds one. Declared with a template
// text, which the browser compiles when the widget is first rendered.
export default {
  name: 'CounterWidget',
  setup() {
    const count = ref(0)
    const click = () => {
      count.value += 1
    }
    return { count, click }
  },
  template: `
    <div class="d-flex ga-2 pa-2">
      <div class="hello">COUNT: {{ count }}</div>
      <v-btn text="click" @click="click" />
    </div>
  `,
}
