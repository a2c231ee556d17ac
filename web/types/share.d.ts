/** What to share; at least one of `text`, `url` and `files`. */
export interface ShareOptions {
  /** The subject, for activities that take one. */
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

/** "Share": the system share sheet. Rejections carry a message alone (no code). */
export interface SharePlugin {
  /** Whether sharing is possible: always `{ value: true }` on this platform. Never rejects. */
  canShare(): Promise<{ value: boolean }>;
  /**
   * Opens the share sheet; resolves with the activity the user chose.
   * @throws TravineError "Must provide at least url, text or files" when there is nothing to share.
   * @throws TravineError "Can't share while sharing is in progress" when a sheet is already up.
   * @throws TravineError "Share canceled" when dismissed without a choice; "Error sharing item" when the activity failed;
   *   "Unable to display share sheet" when no sheet can be shown.
   */
  share(options: ShareOptions): Promise<ShareResult>;
}
