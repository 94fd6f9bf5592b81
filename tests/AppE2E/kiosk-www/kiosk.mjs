// What a guest's page tries in a kiosk, step by step as the test releases each step (it
// writes go-<step>.json here). Every outcome is printed as one console line of JSON; the
// app copies console lines to its standard error (--console). config.json, written by the
// test before the app starts, names the site's addresses.
const {MoxBrowser, MoxShare, MoxLiveActivity} = window.MoxBridge.plugins;

const report = (step, outcome) => console.log(JSON.stringify({kiosk: step, ...outcome}));
const settle = (promise) => promise.then(
    (answer) => ({answer: answer ?? null}),
    (error) => ({error: String(error && error.message ? error.message : error)}));

async function released(step) {
  const deadline = performance.now() + 120000;
  while (performance.now() < deadline) {
    const response = await fetch(`go-${step}.json`, {cache: 'no-store'});
    if (response.ok) return true;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  report(step, {error: 'the test never released this step'});
  return false;
}

// A download without a click, as the page that wrote files into a home folder did.
function downloadByScript(href, name) {
  const link = document.createElement('a');
  link.href = href;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
}

// Whether the page has the focus, waiting (bounded) for it to come back after a window
// over the page closed.
async function focused() {
  if (!document.hasFocus()) {
    await new Promise((resolve) => {
      window.addEventListener('focus', resolve, {once: true});
      setTimeout(resolve, 30000);
    });
  }
  return document.hasFocus();
}

const steps = {
  // The in-app browser on a host the venue does not list.
  'browser-unlisted': async (config) => settle(MoxBrowser.open({url: config.unlisted})),
  // A listed host: its page loads (the test then follows its link out of it).
  'browser-listed': async (config) => {
    const loaded = new Promise((resolve) => {
      MoxBrowser.addListener('pageLoaded', (data) => resolve(data.url));
    });
    const opened = await settle(MoxBrowser.open({url: config.listed}));
    return {...opened, loaded: await loaded};
  },
  'browser-close': async () => {
    const closed = new Promise((resolve) => MoxBrowser.addListener('closed', () => resolve(true)));
    await MoxBrowser.close();
    return {closed: await closed};
  },
  // Files a page would leave in the guest's home, one at a time (a page's next download
  // would cancel one not yet under way).
  ...Object.fromEntries(['profile', 'bash_profile', 'autostart.desktop'].map((name) => [
    `download-${name}`, async () => {
      downloadByScript(URL.createObjectURL(new Blob(['echo guest\n'])), name);
      return {};
    }])),
  // The share window opens; the test presses its keys, the answer says which was chosen.
  'share': async () => settle(MoxShare.share({title: 'Room 7', text: 'Sing with us tonight'})),
  // Two updates of the room's activity; the page must keep the focus it has.
  'activities': async () => {
    const focusedBefore = await focused();
    const nowPlaying = {room: 'Room 7', title: 'Kiosk Song', artist: 'The Guests',
                        singer: 'Table 4', paused: false, progress: 10};
    const first = await settle(MoxLiveActivity.update(nowPlaying));
    const second = await settle(MoxLiveActivity.update({...nowPlaying, progress: 60}));
    return {first, second, focusedBefore, focusedAfter: document.hasFocus()};
  },
};

async function run() {
  const config = await (await fetch('config.json', {cache: 'no-store'})).json();
  report('ready', {plugins: Object.keys(window.MoxBridge.plugins).sort(),
                   size: [window.innerWidth, window.innerHeight], focused: await focused()});
  for (const [step, action] of Object.entries(steps)) {
    if (!(await released(step))) return;
    report(step, await action(config));
  }
}

run().catch((error) => report('failed', {error: String(error)}));
