// Calls the two plug-ins in the order the end-to-end test checks them. Every answer is
// printed as one console line of JSON; the app forwards console lines to its stderr.
// The test writes config.json into this folder before the app starts, and go-<step>.json
// when the page may go on with that step (it first checks what the step before did).
const discovery = window.MoxBridge.plugins.MoxRoomDiscovery;
const activity = window.MoxBridge.plugins.MoxLiveActivity;

const report = (step, outcome) => console.log(JSON.stringify({e2e: step, ...outcome}));

async function call(step, promise) {
  try {
    report(step, {answer: (await promise) ?? null});
  } catch (error) {
    report(step, {error: String(error && error.message ? error.message : error)});
  }
}

// Waits (bounded) until the test lets the page go on with a step.
async function released(step) {
  const deadline = performance.now() + 60000;
  while (performance.now() < deadline) {
    const response = await fetch(`go-${step}.json`, {cache: 'no-store'});
    if (response.ok) return true;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  report(step, {error: 'the test never released this step'});
  return false;
}

async function run() {
  const config = await (await fetch('config.json', {cache: 'no-store'})).json();
  report('ready', {plugins: Object.keys(window.MoxBridge.plugins).sort()});
  if (!(await released('discover'))) return;
  await call('discover', discovery.discover());
  await call('advertise', discovery.advertise({url: config.advertise.url, name: config.advertise.name}));
  if (!(await released('update'))) return;
  await call('update', activity.update(config.nowPlaying));
  if (!(await released('clear'))) return;
  await call('clear', activity.clear());
  if (!(await released('stop'))) return;
  await call('stop', discovery.stop());
}

run().catch((error) => report('failed', {error: String(error)}));
