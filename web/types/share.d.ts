export interface ShareOptions {
  title?: string;
  text?: string;
  url?: string;
  /** file: URL texts. */
  files?: string[];
}
export interface ShareResult {
  /** The chosen activity, or "" when the sheet names none. */
  activityType: string;
}

export interface SharePlugin {
  canShare(): Promise<{ value: boolean }>;
  /** Rejects "Share canceled" when dismissed without a choice. */
  share(options: ShareOptions): Promise<ShareResult>;
}
