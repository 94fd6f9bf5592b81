// Typings of the Mox native plug-ins for web developers.
// Every method returns a promise that settles exactly once.

export interface Room {
  /** The room's https address on the venue's queue service. */
  url: string;
  /** The room's name as advertised on the network, at most 100 characters. */
  name: string;
}

export interface MoxRoomDiscoveryPlugin {
  /** Scans the local network for 8 seconds. Rejects with "Discovery is already running." while a scan runs. */
  discover(): Promise<{ rooms: Room[] }>;
  /** Publishes one room; replaces the room advertised before. Rejects with "Invalid room address.". */
  advertise(options: { url: string; name?: string }): Promise<void>;
  /** Withdraws the advertised room, if any. Never rejects. */
  stop(): Promise<void>;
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

export interface MoxLiveActivityPlugin {
  status(): Promise<{ status: LiveActivityStatus }>;
  update(options: NowPlaying): Promise<{ status: LiveActivityStatus }>;
  clear(): Promise<void>;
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
