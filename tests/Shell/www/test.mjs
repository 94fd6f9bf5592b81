// Loaded as a module through the app's scheme (or from the tests' loopback server). The
// native test opens "mox-test://run/<name>?<arguments>" URLs; the scene proxy hands them
// here as "moxopenurl" events.
const Test = window.MoxBridge.plugins.Test;
const report = (text) => Test.report({text});
// Tells this document from any other that replaces it.
const documentToken = Math.random().toString(36).slice(2);

// Added by the module's first run: the event sent while the window was loading waits for it.
const early = [];
Test.addListener('early', (data) => early.push(data));

// A frame of another origin: what it can see, and what it forges.
const foreignFrameScript = `<script>
  const r = {frame: 'FRAME', runtime: typeof window.MoxBridge !== 'undefined',
             handler: !!(window.webkit && window.webkit.messageHandlers &&
                         window.webkit.messageHandlers.moxBridge)};
  try { r.parent = typeof parent.MoxBridge !== 'undefined'; } catch (e) { r.parent = false; }
  const forged = JSON.stringify({id: 'f2', plugin: 'Test', method: 'report',
                                 options: {text: 'breach by a frame of another origin'}});
  parent.postMessage({__moxBridge: 'call', id: 'f2', text: forged}, '*');
  try { parent.dispatchEvent(new CustomEvent('__moxbridgecall', {detail: 'f2:' + forged})); } catch (e) {}
  parent.postMessage(r, '*');
<\/script>`;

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
  // Calls made in one turn, large ones among them (together far over one call's limit),
  // reach the plug-in in the order they were made, and each gets its own answer.
  async burst() {
    const big = (n) => String(n).repeat(700000);
    const calls = [report('burst 1'), Test.echo({text: big(7)}), report('burst 2'),
                   Test.echo({text: big(8)}), Test.echo({text: big(9)}), report('burst 3'),
                   ...Array.from({length: 20}, (_, i) => Test.echo({number: i}))];
    const answers = await Promise.all(calls);
    const right = [7, 8, 9].every((n, i) => answers[[1, 3, 4][i]].text === big(n)) &&
                  answers.slice(6).every((a, i) => a.number === i);
    await report('burst answers ' + right);
  },
  async oversize() {
    try { await Test.echo({text: 'x'.repeat(1100000)}); } catch (e) {
      await report('oversize ' + e.name + ' ' + e.message);
    }
  },
  // Frames are made here, after the listener for their answer exists.
  async frames() {
    for (const kind of ['data', 'sandboxed']) {
      const frame = document.createElement('iframe');
      const script = foreignFrameScript.replace('FRAME', 'foreign-' + kind);
      const answer = new Promise((resolve) => {
        const onMessage = (event) => {
          if (event.source !== frame.contentWindow || !event.data || !event.data.frame) return;
          window.removeEventListener('message', onMessage);
          resolve(event.data);
        };
        window.addEventListener('message', onMessage);
      });
      if (kind === 'data') {
        frame.src = 'data:text/html;charset=utf-8,' + encodeURIComponent(script);
      } else {
        frame.sandbox = 'allow-scripts';  // an opaque origin, though its document is inline
        frame.srcdoc = script;
      }
      document.body.append(frame);
      const f = await answer;
      await report(`frame ${f.frame} runtime=${f.runtime} handler=${f.handler} parent=${f.parent}`);
    }
    const frameSource = await (await fetch('/frame.html')).text();
    for (const name of ['page', 'srcdoc']) {
      const frame = document.createElement('iframe');
      frame.name = name;
      const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, {once: true}));
      if (name === 'page') frame.src = '/frame.html';
      else frame.srcdoc = frameSource;
      document.body.append(frame);
      await loaded;
      await frame.contentWindow.done;
      const r = frame.contentWindow.result;
      await report(`frame ${name} runtime=${r.runtime} handler=${r.handler}`);
    }
    await report('frames done');
  },
  // Calls, answers, a rejection, an event and a console line: the page's own listeners
  // (index.html) see none of them.
  async private() {
    window.pageSaw.length = 0;
    const handle = Test.addListener('tick', () => {});
    await Test.echo({text: 'a secret option'});
    await Test.notify({event: 'tick', count: 1});
    console.log('a console line');
    try { await Test.fail({message: 'Refused.'}); } catch (e) {}
    handle.remove();
    await report('private saw ' + JSON.stringify(window.pageSaw));
  },
  async alive() {
    await report('alive ' + documentToken);
  },
  // Tries to take the window elsewhere; the shell refuses before any request leaves.
  async leave(parameters) {
    const to = parameters.get('to');
    const how = parameters.get('how');
    if (how === 'location') {
      location.href = to;
    } else if (how === 'post') {
      const form = document.createElement('form');
      form.method = 'post';
      form.action = to;
      const field = document.createElement('input');
      field.name = 'secret';
      field.value = 'a form field';
      form.append(field);
      document.body.append(form);
      form.submit();
    } else if (how === 'open') {
      await report('leave open gave ' + String(window.open(to)));
    } else if (how === 'redirect') {
      location.href = '/redirect?to=' + encodeURIComponent(to);
    } else if (how === 'blank') {
      location.href = 'about:blank';
    }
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
  const parsed = new URL(url);
  const scenario = scenarios[parsed.pathname.split('/').pop()];
  if (scenario) await scenario(parsed.searchParams);
});
window.addEventListener('moxcontinueactivity', async (event) => {
  await report(`activity ${event.detail.activityType} ${event.detail.webpageURL}`);
});
report(location.search ? 'ready ' + location.search : 'ready');

