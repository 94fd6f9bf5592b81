// Loaded as a module through the app's scheme. The native test opens "mox-test://run/<name>"
// URLs; the scene proxy hands them here as "moxopenurl" events.
const Test = window.MoxBridge.plugins.Test;
const report = (text) => Test.report({text});

// Added by the module's first run: the event sent while the window was loading waits for it.
const early = [];
Test.addListener('early', (data) => early.push(data));

const frames = [];
window.addEventListener('message', (event) => {
  if (event.data && event.data.frame) frames.push(event.data);
});

const scenarios = {
  async basic() {
    const lines = [];
    lines.push('echo ' + JSON.stringify(await Test.echo(
        {text: '</script>"\u2028\\', flag: true, number: 42, extra: [1]})));
    lines.push('echo-kinds ' + JSON.stringify(await Test.echo({text: 5, flag: 1, number: 4.5})));
    lines.push('empty ' + String(await Test.empty()));
    try { await Test.fail({message: 'Invalid room address.'}); } catch (e) {
      lines.push('fail ' + (e instanceof Error) + ' ' + e.message);
    }
    try { await MoxBridge.call('Nope', 'discover'); } catch (e) { lines.push('unknown ' + e.message); }
    try { await MoxBridge.call('Test', 'nope'); } catch (e) { lines.push('no-method ' + e.message); }
    lines.push('later ' + JSON.stringify(await Test.later({ms: 5})));
    try { await Test.drop(); } catch (e) { lines.push('drop ' + e.message); }
    lines.push('twice ' + String(await Test.twice()));
    const all = await Promise.all(Array.from({length: 50}, (_, i) => Test.echo({number: i})));
    lines.push('parallel ' + all.every((r, i) => r.number === i));
    const missing = await fetch('/nope.txt');
    lines.push('fetch-missing ' + missing.status);
    const escape = await fetch('/%2e%2e/%2e%2e/etc/passwd');
    lines.push('fetch-escape ' + (escape.ok ? 'served' : 'refused'));
    const module = await fetch('/test.mjs');
    lines.push('fetch-type ' + module.headers.get('content-type'));
    for (const line of lines) await report(line);
    await report('basic done');
  },
  async frames() {
    for (let i = 0; i < 100 && frames.length < 2; ++i) await new Promise((r) => setTimeout(r, 20));
    // Give any forged call time to arrive, had it been forwarded.
    await new Promise((r) => setTimeout(r, 200));
    for (const f of frames.sort((a, b) => a.frame.localeCompare(b.frame))) {
      await report(`frame ${f.frame} runtime=${f.runtime} handler=${f.handler}` +
                   (f.parentRuntime !== undefined ? ` parent=${f.parentRuntime}` : ''));
    }
    await report('frames done');
  },
  async events() {
    const seen = [];
    const a = MoxBridge.addListener('Test', 'tick', (data) => seen.push('a' + data.n));
    Test.addListener('tick', (data) => {
      seen.push('b' + data.n);
      data.n = 'changed';  // the next listener has its own copy
      if (seen.length === 2) throw new Error('a listener that throws stops no other');
    });
    Test.addListener('tick', (data) => seen.push('c' + data.n));
    MoxBridge.addListener('Other', 'tick', () => seen.push('other plug-in'));
    Test.addListener('tock', () => seen.push('other event'));
    await Test.notify({event: 'tick', count: 2});
    a.remove();
    await Test.notify({event: 'tick', count: 1});
    MoxBridge.removeAllListeners('Test');
    await Test.notify({event: 'tick', count: 1});
    let refused = false;
    try { MoxBridge.addListener('Test', 'tick', 'not a function'); } catch (e) { refused = e instanceof TypeError; }
    await report('events early ' + JSON.stringify(early));
    await report('events ' + seen.join(' ') + ' refused=' + refused);
  },
  async count() {
    const {count} = await Test.count();
    await report('count ' + count);
  },
};

window.addEventListener('moxopenurl', async (event) => {
  const url = event.detail.url;
  await report('openurl ' + url);
  const scenario = scenarios[url.split('/').pop()];
  if (scenario) await scenario();
});
window.addEventListener('moxcontinueactivity', async (event) => {
  await report(`activity ${event.detail.activityType} ${event.detail.webpageURL}`);
});
report(location.search ? 'ready ' + location.search : 'ready');

