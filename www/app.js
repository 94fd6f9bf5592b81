// The sample web application: a plain page that calls the two native plug-ins.
import { plugin } from "./plugins.js";

const discovery = plugin("MoxRoomDiscovery");
const liveActivity = plugin("MoxLiveActivity");

const $ = (id) => document.getElementById(id);

function show(element, text, isError = false) {
  element.textContent = text;
  element.classList.toggle("error", isError);
}

function messageOf(error) {
  return (error && error.message) || String(error);
}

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
    show($("discover-status"), messageOf(error), true);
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
    item.append(name, link);
    list.append(item);
  }
}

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
    show($("advertise-status"), messageOf(error), true);
  }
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

refreshStatus();
