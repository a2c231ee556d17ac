export type ImpactStyle = 'HEAVY' | 'MEDIUM' | 'LIGHT';
export type NotificationType = 'SUCCESS' | 'WARNING' | 'ERROR';
export interface ImpactOptions {
  /** Default "HEAVY". */
  style?: ImpactStyle;
}
export interface NotificationOptions {
  /** Default "SUCCESS". */
  type?: NotificationType;
}
export interface VibrateOptions {
  /** Milliseconds, default 300. */
  duration?: number;
}

/** "Haptics": feedback the user feels. Each method resolves once the feedback is scheduled and never rejects. */
export interface HapticsPlugin {
  /** An impact of `style` (default "HEAVY"); any other text counts as "HEAVY". */
  impact(options?: ImpactOptions): Promise<void>;
  /** A notification pattern of `type` (default "SUCCESS"); any other text counts as "SUCCESS". */
  notification(options?: NotificationOptions): Promise<void>;
  /** Prepares selection feedback. */
  selectionStart(): Promise<void>;
  /** A selection tick (after selectionStart). */
  selectionChanged(): Promise<void>;
  /** Ends selection feedback. */
  selectionEnd(): Promise<void>;
  /** Vibrates for `duration` milliseconds (default 300). */
  vibrate(options?: VibrateOptions): Promise<void>;
}
