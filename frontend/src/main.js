// The player module loaded by every title's player page (vidorra.html): mounts the player
// application on #app and disposes of it when the page goes away.
// First, so that it runs before anything else here: the player's first requests start early.
import '/z/js/vidorra-early.js';
import { createApp } from 'vue';
import { createVuetify } from 'vuetify';
import 'vuetify/styles';
import App from './App.vue';

const vuetify = createVuetify({ theme: { defaultTheme: 'dark' } });
const app = createApp(App).use(vuetify);
app.mount('#app');
window.addEventListener('pagehide', (event) => {
  if (!event.persisted) app.unmount();
});
