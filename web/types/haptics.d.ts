export type ImpactStyle = 'HEAVY' | 'MEDIUM' | 'LIGHT';
export type NotificationType = 'SUCCESS' | 'WARNING' | 'ERROR';
export interface ImpactOptions { style?: ImpactStyle; }
export interface NotificationOptions { type?: NotificationType; }
export interface VibrateOptions {
  /** Milliseconds, default 300. */
  duration?: number;
}

export interface HapticsPlugin {
  impact(options?: ImpactOptions): Promise<void>;
  notification(options?: NotificationOptions): Promise<void>;
  selectionStart(): Promise<void>;
  selectionChanged(): Promise<void>;
  selectionEnd(): Promise<void>;
  vibrate(options?: VibrateOptions): Promise<void>;
}
