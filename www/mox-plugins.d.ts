// Typings of the Mox native plug-ins for web developers.
// Every method returns a promise that settles exactly once. A rejection is a MoxError.

/** What a rejection carries: the plug-in's sentence as `message`, and a code to branch on. */
export type MoxErrorCode =
  | "canceled"          // the person canceled (share)
  | "busy"              // already under way (a share window, a scan)
  | "limit-reached"     // at most 64 notifications pending
  | "not-allowed"       // switched off for this app (notifications)
  | "invalid-time"      // a notification's `at` that is not a date (NaN, Infinity, an invalid Date, a fraction of a millisecond, unreadable text)
  | "unavailable"       // no display (share, in-app browser)
  | "invalid-address"   // a room address the rule refuses
  | "invalid-options"   // options with no JSON form (a BigInt, a cycle)
  | "call-too-large"    // a call's JSON over 1 MiB
  | "foreign-origin"    // a page of another origin
  | "unknown-plugin"
  | "unknown-method"
  | "no-answer"         // the plug-in ended without answering
  | "shell-error"       // the shell itself could not answer
  | "error";            // any other sentence

export interface MoxError extends Error {
  readonly code: MoxErrorCode;
}

/**
 * A room address: the room's page on the venue's queue service, exactly
 * `https://<queue host>/<slug>`. The queue host is fixed when the app is built
 * (`cmake -DMOX_QUEUE_HOST=...`; `queue.mox.example` by default, so the default build
 * accepts `https://queue.mox.example/room-42`) and compared byte for byte (lower case, no
 * trailing dot). The path is one slug of 3 to 48 characters `a`-`z`, `0`-`9` and `-`, not
 * beginning or ending with `-`. No port, user, query (`?`) or fragment (`#`). Anything else
 * is refused with "Invalid room address." (code "invalid-address").
 */
export type RoomAddress = string;

export interface Room {
  /** The room's address on the venue's queue service (see RoomAddress). */
  url: RoomAddress;
  /** The room's name as advertised on the network, at most 100 characters. */
  name: string;
}

export interface MoxRoomDiscoveryPlugin {
  /** Scans the local network for 8 seconds. Rejects with "Discovery is already running." while a scan runs. */
  discover(): Promise<{ rooms: Room[] }>;
  /**
   * Publishes one room; replaces the room advertised before. Rejects with "Invalid room
   * address." (code "invalid-address") when `url` breaks the RoomAddress rule.
   */
  advertise(options: { url: RoomAddress; name?: string }): Promise<void>;
  /** Withdraws the advertised room, if any. Never rejects. */
  stop(): Promise<void>;
  /**
   * "advertised": the name under which other devices see the advertised room, once it is
   * established on the network and again each time a name conflict renames the room
   * ("Room" becomes "Room (2)"); `url` is the room's address as advertised.
   */
  addListener(eventName: "advertised", callback: (data: Room) => void): MoxListenerHandle;
}

export type LiveActivityStatus = "unsupported" | "available" | "blocked";

export interface NowPlaying {
  /** Required: at most 110 characters are kept. Rejects with "Now Playing needs a track title." when empty. */
  title: string;
  /** The room (booth); at most 80 characters. */
  room?: string;
  artist?: string;
  singer?: string;
  paused?: boolean;
  /** Percent, 0 to 100; other values show no progress. */
  progress?: number;
}

/** What the desktop's media controls (lock screen, media keys, playerctl) asked for. */
export interface MediaControl {
  action: "play" | "pause" | "playPause" | "stop";
  /** The room of the Now Playing activity the desktop shows. */
  room: string;
}

export interface MoxLiveActivityPlugin {
  status(): Promise<{ status: LiveActivityStatus }>;
  update(options: NowPlaying): Promise<{ status: LiveActivityStatus }>;
  clear(): Promise<void>;
  /**
   * The desktop's media controls were used on the Now Playing activity. Nothing changes by
   * itself: the app decides what it means (pause the room's song, or nothing) and shows
   * the outcome with update().
   */
  addListener(eventName: "mediaControl", callback: (data: MediaControl) => void): MoxListenerHandle;
}

// The shell's own plug-ins, with their events.

/** Why the in-app browser could not load a page. */
export type MoxBrowserFailureReason =
  | "refused"         // nothing accepts connections at that address and port
  | "host-not-found"  // no such host name, as the name servers answered
  | "timeout"         // the server did not answer in time
  | "certificate"     // the server's certificate is not trusted or not valid
  | "blocked-port"    // a port of another protocol (25, 6667, ...): the browser never connects
  | "network";        // any other failure of the network or the connection (no name server answering included)

export interface MoxBrowserLoadFailure {
  url: string;
  reason: MoxBrowserFailureReason;
  /** One English sentence for a developer (the engine's, or the certificate's faults); not for branching. */
  message: string;
}

export interface MoxBrowserPlugin {
  /**
   * Opens an http or https page in the in-app browser over the app's window (a separate
   * browser: no MoxBridge, no cookies shared with the app), or navigates the open one.
   * Rejects with "The in-app browser opens only http and https addresses." for any other
   * address, and with "The in-app browser needs a display." when there is none.
   */
  open(options: { url: string }): Promise<void>;
  /** Closes the browser if one is open ("closed" follows). Never rejects. */
  close(): Promise<void>;
  /**
   * Once for each page the browser loaded, with the address it ended at (after redirects).
   * Not for a load that failed, nor for the browser's own error page shown in its place.
   */
  addListener(eventName: "pageLoaded", callback: (data: { url: string }) => void): MoxListenerHandle;
  /**
   * Once for each page the browser could not load; the browser then shows its own page
   * saying what failed, with "Try again" (never a way on past a certificate problem).
   * A load stopped by the app or the person (a newer load, a refusal of the kiosk's
   * list, a download) is no failure and sends nothing. An HTTP error status (404, 500) is
   * the server's page and loads.
   */
  addListener(eventName: "loadFailed", callback: (data: MoxBrowserLoadFailure) => void): MoxListenerHandle;
  /** The browser was closed, by the person or by close(). */
  addListener(eventName: "closed", callback: (data: Record<string, never>) => void): MoxListenerHandle;
}

export interface LocalNotification {
  /** Chosen by the page, 1 to 100 characters; scheduling a pending id replaces it. */
  id: string;
  /** Required, at most 200 characters. */
  title: string;
  /** At most 2000 characters. */
  body?: string;
  /**
   * When: an ISO 8601 date and time ("2026-12-24T20:00:00+01:00"; local time without an
   * offset) or a whole number of epoch milliseconds. Absent: now. NaN, Infinity, an invalid
   * Date (all of them null in JSON) and fractions of a millisecond are refused
   * ("invalid-time").
   */
  at?: string | number;
}

export type NotificationPermission = "granted" | "denied";

export interface MoxNotificationsPlugin {
  /**
   * Schedules the notifications; they survive a restart of the app, and one that came due
   * while the app was not running is shown once when it starts. At most 4 are shown a
   * minute: the others wait their turn, in time order, and stay pending meanwhile. Titles
   * and bodies are shown as written, never read as markup or links. The whole batch is
   * refused (nothing changes) for a missing id or title, a duplicate id, a time that is not
   * a date ("invalid-time"), or more than 64 pending and shown-but-not-closed together
   * ("limit-reached"); and while the user has switched notifications off.
   */
  schedule(options: { notifications: LocalNotification[] }): Promise<void>;
  /** The pending ones, soonest first, those waiting their turn included; `at` in epoch milliseconds. */
  pending(): Promise<{ notifications: Array<Required<LocalNotification> & { at: number }> }>;
  /** Removes pending ones and takes shown ones away; unknown ids are ignored. */
  cancel(options: { ids: string[] }): Promise<void>;
  /** The user's switch (mox-notifications on|off); there is no prompt. */
  checkPermissions(): Promise<{ display: NotificationPermission }>;
  /** The same as checkPermissions: the desktop asks nothing. */
  requestPermissions(): Promise<{ display: NotificationPermission }>;
  /**
   * The person clicked a shown notification; the app came forward (opening a window if none
   * was open). The shown ones are taken away when the app ends: the desktop would send
   * their clicks to nobody.
   */
  addListener(eventName: "clicked", callback: (data: { id: string }) => void): MoxListenerHandle;
}

export interface MoxSharePlugin {
  /**
   * Opens the share window: the url's QR code, Copy and E-mail. Needs a text or a url (http
   * or https). Resolves with what the person did; rejects with "Share canceled." when the
   * window was closed without a choice, "A share window is already open." meanwhile.
   */
  share(options: { title?: string; text?: string; url?: string }): Promise<{ activityType: "copy" | "qr" | "email" }>;
  /** False without a display. */
  canShare(): Promise<{ value: boolean }>;
}

/** What MoxBridge.addListener returns: remove() stops this listener's calls. */
export interface MoxListenerHandle {
  remove(): void;
}

/** Every plug-in object also offers addListener for its own events. */
export interface MoxPluginEvents {
  addListener(eventName: string, callback: (data: Record<string, unknown>) => void): MoxListenerHandle;
}

export interface MoxBridgeRuntime {
  /** Every registered plug-in under its JavaScript name. */
  readonly plugins: {
    readonly MoxRoomDiscovery: MoxRoomDiscoveryPlugin & MoxPluginEvents;
    readonly MoxLiveActivity: MoxLiveActivityPlugin & MoxPluginEvents;
    readonly MoxBrowser: MoxBrowserPlugin;
    readonly MoxNotifications: MoxNotificationsPlugin;
    readonly MoxShare: MoxSharePlugin;
  };
  /** Calls a plug-in method by name; the same as plugins[plugin][method](options). */
  call(plugin: string, method: string, options?: Record<string, unknown>): Promise<Record<string, unknown> | undefined>;
  /**
   * Calls `callback` with the data of every event named `eventName` that the plug-in sends,
   * in the order sent, until the handle is removed or the page goes.
   */
  addListener(plugin: string, eventName: string, callback: (data: Record<string, unknown>) => void): MoxListenerHandle;
  /** Removes every listener of that plug-in. */
  removeAllListeners(plugin: string): void;
}

declare global {
  interface Window {
    /** Present inside the Mox app. */
    readonly MoxBridge?: MoxBridgeRuntime;
  }
  interface WindowEventMap {
    /** A URL the app was asked to open that is not of the app's own origin. */
    moxopenurl: CustomEvent<{ url: string }>;
    /** A user activity handed to the app. */
    moxcontinueactivity: CustomEvent<{ activityType: string; webpageURL?: string }>;
  }
}
