// The page around the player: the Vue application with the app bar, the drawer and its
// suggestions, the menu links, the theme button and the message bar. Loaded by the player
// module after the first frame; it renders the whole page beside the frame, moves the
// player into its card and removes the frame, in one task, so that nothing is drawn between.
import { createApp } from 'vue';
import { createVuetify } from 'vuetify';
import 'vuetify/styles';
import App from './App.vue';

// Mounts the application in host in place of frame, with the running player and its state
// (nav.player). Returns the application.
export function mountChrome({ host, frame, player, state }) {
  const vuetify = createVuetify({ theme: { defaultTheme: 'dark' } });
  const root = document.createElement('div');
  host.append(root);
  const app = createApp(App, { player, playerState: state }).use(vuetify);
  app.mount(root);
  frame.remove();
  return app;
}
