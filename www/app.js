// The sample web application: a plain page that calls the app's two native plug-ins and
// the shell's own browser, share and notification plug-ins.
import { plugin } from "./plugins.js";

const discovery = plugin("MoxRoomDiscovery");
const liveActivity = plugin("MoxLiveActivity");
const browser = plugin("MoxBrowser");
const share = plugin("MoxShare");
const notifications = plugin("MoxNotifications");

const $ = (id) => document.getElementById(id);

function show(element, text, isError = false) {
  element.textContent = text;
  element.classList.toggle("error", isError);
}

function messageOf(error) {
  return (error && error.message) || String(error);
}

// A rejection's stable code (mox-plugins.d.ts lists them): the page branches on it, never
// on the sentence, which may be reworded.
function codeOf(error) {
  return (error && typeof error.code === "string") ? error.code : "error";
}

// The queue service's host of the default build (MOX_QUEUE_HOST): a room address is
// https://<this host>/<one name of 3 to 48 lower-case letters, digits and hyphens>.
const QUEUE_HOST = "queue.mox.example";

// Find rooms: the scan always lasts 8 seconds, so the page shows the time passing.
const SCAN_SECONDS = 8;
$("discover").addEventListener("click", async () => {
  const button = $("discover");
  const row = $("discover-progress-row");
  const bar = $("discover-progress");
  const seconds = $("discover-seconds");
  button.disabled = true;
  row.hidden = false;
  show($("discover-status"), "Searching…");
  const started = performance.now();
  const tick = () => {
    const elapsed = Math.min(SCAN_SECONDS, (performance.now() - started) / 1000);
    bar.value = elapsed;
    seconds.textContent = `${Math.ceil(SCAN_SECONDS - elapsed)} s`;
  };
  tick();
  const timer = setInterval(tick, 100);
  try {
    const { rooms } = await discovery.discover();
    renderRooms(rooms);
    show($("discover-status"),
         rooms.length === 0 ? "No rooms found." : `${rooms.length} room${rooms.length === 1 ? "" : "s"} found.`);
  } catch (error) {
    show($("discover-status"), codeOf(error) === "busy" ? "A search is already under way." : messageOf(error), true);
  } finally {
    clearInterval(timer);
    row.hidden = true;
    button.disabled = false;
  }
});

function renderRooms(rooms) {
  const list = $("rooms");
  list.replaceChildren();
  for (const room of rooms) {
    const item = document.createElement("li");
    const name = document.createElement("span");
    name.className = "name";
    name.textContent = room.name;
    const link = document.createElement("span");
    link.className = "url";
    link.textContent = room.url;
    const open = document.createElement("button");
    open.type = "button";
    open.className = "secondary";
    open.textContent = "Open";
    open.setAttribute("aria-label", `Open the queue of ${room.name}`);
    open.addEventListener("click", async () => {
      try {
        await browser.open({ url: room.url });
        show($("discover-status"), `Showing the queue of ${room.name}.`);
      } catch (error) {
        show($("discover-status"), messageOf(error), true);
      }
    });
    item.append(name, link, open);
    list.append(item);
  }
}

// The in-app browser tells the page when it is closed, by the person or by close().
browser.addListener("closed", () => show($("discover-status"), "Back from the queue page."));

// Advertise a room, and stop.
$("advertise-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const options = { url: $("advertise-url").value.trim() };
  const name = $("advertise-name").value;
  if (name !== "") options.name = name;
  try {
    await discovery.advertise(options);
    show($("advertise-status"), "Advertising this room on the network.");
  } catch (error) {
    show($("advertise-status"),
         codeOf(error) === "invalid-address"
           ? `Not a room address: use the room's address on the queue service, such as https://${QUEUE_HOST}/room-42 (one name, no query).`
           : messageOf(error), true);
  }
});

// Share the room typed above: guests scan its QR code with their phones.
$("share").addEventListener("click", async () => {
  const url = $("advertise-url").value.trim();
  const name = $("advertise-name").value.trim() || "our karaoke room";
  if (url === "") {
    show($("advertise-status"), "Type the room's address first.", true);
    return;
  }
  try {
    const { activityType } = await share.share({ title: `Join ${name}`, text: `Sing with us in ${name}!`, url });
    const done = { copy: "Copied to the clipboard.", qr: "Shared by QR code.", email: "Handed to the e-mail program." };
    show($("advertise-status"), done[activityType] || "Shared.");
  } catch (error) {
    // The person closing the share window is no failure.
    show($("advertise-status"), codeOf(error) === "canceled" ? "Not shared." : messageOf(error), codeOf(error) !== "canceled");
  }
});

// The name other devices list the room under: another room may already hold the one typed.
discovery.addListener("advertised", ({ name }) => {
  show($("advertise-status"), `Seen on the network as “${name}”.`);
});

$("stop").addEventListener("click", async () => {
  try {
    await discovery.stop();
    show($("advertise-status"), "Not advertising.");
  } catch (error) {
    show($("advertise-status"), messageOf(error), true);
  }
});

// Now Playing.
async function refreshStatus() {
  try {
    const { status } = await liveActivity.status();
    $("activity-status").textContent = status;
  } catch (error) {
    $("activity-status").textContent = messageOf(error);
  }
}
$("refresh-status").addEventListener("click", refreshStatus);

$("now-progress").addEventListener("input", () => {
  $("now-progress-value").value = $("now-progress").value;
});

$("now-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const options = {
    title: $("now-title").value,
    artist: $("now-artist").value,
    singer: $("now-singer").value,
    room: $("now-room").value,
    paused: $("now-paused").checked,
    progress: Number($("now-progress").value),
  };
  try {
    const { status } = await liveActivity.update(options);
    $("activity-status").textContent = status;
    show($("now-status"), status === "available" ? "Now Playing is shown." : `Not shown: Live Activities are ${status}.`);
  } catch (error) {
    show($("now-status"), messageOf(error), true);
  }
});

$("clear").addEventListener("click", async () => {
  try {
    await liveActivity.clear();
    show($("now-status"), "Now Playing cleared.");
  } catch (error) {
    show($("now-status"), messageOf(error), true);
  }
});

// Reminders: a local notification a few minutes ahead; a click on it brings the app back
// and tells the page which one it was.
const REMIND_MINUTES = 5;
$("remind-minutes").textContent = String(REMIND_MINUTES);
notifications.addListener("clicked", ({ id }) => {
  show($("remind-status"), id.startsWith("reminder-") ? "Welcome back: it is nearly your turn!" : `Notification ${id} opened.`);
});
$("remind").addEventListener("click", async () => {
  try {
    const { display } = await notifications.requestPermissions();
    if (display !== "granted") {
      show($("remind-status"), "Notifications are switched off for Mox (mox-notifications on switches them on).", true);
      return;
    }
    const at = Date.now() + REMIND_MINUTES * 60 * 1000;
    const room = $("now-room").value.trim();
    await notifications.schedule({ notifications: [{
      id: `reminder-${at}`,
      title: "Your turn is coming up",
      body: room === "" ? "Head back to your room." : `Head back to ${room}.`,
      at,
    }] });
    show($("remind-status"), `Reminder set for ${new Date(at).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" })}.`);
  } catch (error) {
    show($("remind-status"), messageOf(error), true);
  }
});

refreshStatus();
