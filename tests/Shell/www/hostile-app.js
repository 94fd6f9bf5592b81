// The app's own code on the page with a stranger (hostile.js): it calls the test plug-in
// with secret options, gets secret answers, a secret refusal and events under a secret
// name, twice: under the hooks the stranger put in place before the app's first call, and
// under hooks put in place again after the runtime had worked. Then it reports what the
// stranger found. Its own code reads only own properties and makes no array or string
// calls on secrets, so that whatever the hooks see came from the runtime.
(async () => {
  'use strict';
  const Test = window.MoxBridge.plugins.Test;
  const report = (text) => Test.report({text});
  const lines = [];
  for (let round = 1; round <= 2; ++round) {
    if (round === 2) window.stranger.install();
    const events = [];
    const handle = Test.addListener('s3cr3t-tick', (data) => { events[events.length] = data.n; });
    const one = await Test.echo({text: 's3cr3t-1', nested: {list: ['s3cr3t-2']}});
    // A burst: calls of one turn cross together, answers come back together.
    const a = Test.echo({text: 's3cr3t-a'});
    const b = Test.echo({text: 's3cr3t-b'});
    const c = Test.echo({text: 's3cr3t-c'});
    const answers = one.text === 's3cr3t-1' && (await a).text === 's3cr3t-a' &&
                    (await b).text === 's3cr3t-b' && (await c).text === 's3cr3t-c';
    let refusal = 'none';
    try {
      await Test.fail({message: 's3cr3t refusal'});
    } catch (error) {
      refusal = (error.message === 's3cr3t refusal') + ' ' + typeof error.code;
    }
    await Test.notify({event: 's3cr3t-tick', count: 2});
    // Forged where any script can dispatch: the window and the document. (The inits have
    // no prototype, so that the stranger's getters do not count this code's own secret.)
    const init = (detail) => {
      const fields = Object.create(null);
      fields.detail = detail;
      return fields;
    };
    const waiting = Test.later({ms: 100});
    for (const target of [window, document]) {
      for (let id = 1; id < 200; ++id) {
        target.dispatchEvent(new CustomEvent('__moxbridgeanswer',
            init(id + ':{"id":"' + id + '","ok":true,"data":{"forged":true}}')));
      }
      target.dispatchEvent(new CustomEvent('__moxbridgeevent',
          init('{"plugin":"Test","event":"s3cr3t-tick","data":{"n":"forged"}}')));
    }
    const late = await waiting;
    handle.remove();
    lines[lines.length] = 'hostile round ' + round + ' answers ' + answers + ' refusal ' + refusal +
        ' events ' + events.length + ' ' + events[0] + ' ' + events[1] + ' later ' +
        (late.later === true && !Object.prototype.hasOwnProperty.call(late, 'forged'));
  }
  const found = window.stranger;
  lines[lines.length] = 'hostile saw [' + found.saw.join(' ') + ']';
  lines[lines.length] = 'hostile channel [' + found.channel.join(' ') + ']';
  lines[lines.length] = 'hostile forged [' + found.forged.join(' ') + ']';
  for (let i = 0; i < lines.length; ++i) await report(lines[i]);
  await report('hostile done');
})();
