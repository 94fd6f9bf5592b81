// The shell's own plug-ins as a page uses them. The native test opens
// "mox-test://run/<scenario>?<options>" URLs; each line the page reports is checked there.
const {Test, MoxBrowser, MoxShare} = window.MoxBridge.plugins;
const report = (text) => Test.report({text});

// Listeners first, before anything they listen for can happen.
MoxBrowser.addListener('pageLoaded', (data) => report('browser loaded ' + data.url));
MoxBrowser.addListener('loadFailed',
    (data) => report('browser failed ' + data.reason + ' ' + data.url));
MoxBrowser.addListener('closed', () => report('browser closed'));

const answer = (promise, what) => promise.then(
    (value) => report(what + ' ' + JSON.stringify(value === undefined ? null : value)),
    (error) => report(what + ' rejected ' + error.message));

const scenarios = {
  open: (options) => answer(MoxBrowser.open({url: options.get('url')}), 'open'),
  close: () => answer(MoxBrowser.close(), 'close'),
  share: (options) => answer(MoxShare.share({title: options.get('title') || undefined,
                                             text: options.get('text') || undefined,
                                             url: options.get('url') || undefined}), 'share'),
  canShare: () => answer(MoxShare.canShare(), 'canShare'),
};

window.addEventListener('moxopenurl', (event) => {
  const url = new URL(event.detail.url);
  const scenario = scenarios[url.pathname.replace(/^\//, '')];
  if (scenario) scenario(url.searchParams);
});
report('ready');
