// Declarations of the Echo plugin for pages: they add Echo to the page API's
// plugin list, so `Plugins.Echo.echo(...)` is typed.
import type { PluginListenerHandle } from 'travine';

export interface EchoOptions {
  /** The text to send back. */
  value: string;
}
export interface EchoResult {
  /** The text, after the prefix set in the app's config ("plugins.Echo.prefix", default ""). */
  value: string;
}
/** "ECHO_NO_VALUE": the call had no text "value". */
export type EchoErrorCode = 'ECHO_NO_VALUE';

export interface EchoPlugin {
  /**
   * Answers with the given text after the configured prefix, and tells the
   * "echoed" listeners.
   * @throws TravineError with code "ECHO_NO_VALUE" when `value` is missing or not text.
   */
  echo(options: EchoOptions): Promise<EchoResult>;
  addListener(eventName: 'echoed', listener: (result: EchoResult) => void): Promise<PluginListenerHandle>;
}

declare module 'travine' {
  interface TravinePlugins {
    Echo: EchoPlugin;
  }
}
