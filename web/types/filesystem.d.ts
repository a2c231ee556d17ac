import type { CallbackID, PluginListenerHandle, TravineError } from './core.js';

/** The app container's roots. `DATA` is the documents folder; `EXTERNAL*` are accepted and map to the documents folder on this platform. */
export type Directory =
  | 'DOCUMENTS' | 'DATA' | 'LIBRARY' | 'LIBRARY_NO_CLOUD' | 'CACHE' | 'TEMPORARY'
  | 'EXTERNAL' | 'EXTERNAL_CACHE' | 'EXTERNAL_STORAGE';
/** Without an encoding, data is base64 text. */
export type Encoding = 'utf8' | 'ascii' | 'utf16';

/**
 * The codes of file method rejections:
 *
 * | code | meaning |
 * |---|---|
 * | `"ZR-PLUG-FILE-0004"` | The bridge was not ready; try again once the page has loaded. |
 * | `"ZR-PLUG-FILE-0005"` | The options are not valid for this method (a missing or mistyped `path`, `data`, `chunkSize`, …). |
 * | `"ZR-PLUG-FILE-0006"` | The path is not valid: it leaves its directory, holds a NUL byte, or cannot be made a file URL. |
 * | `"ZR-PLUG-FILE-0008"` | The file or folder does not exist. |
 * | `"ZR-PLUG-FILE-0010"` | `mkdir`: the folder already exists. |
 * | `"ZR-PLUG-FILE-0011"` | The parent folder is missing; pass `recursive: true` to create it. |
 * | `"ZR-PLUG-FILE-0012"` | `rmdir`: the folder has contents; pass `recursive: true` to remove them. |
 * | `"ZR-PLUG-FILE-0013"` | The operation failed in the file system; the message says how. |
 */
export type FilesystemErrorCode =
  | 'ZR-PLUG-FILE-0004' | 'ZR-PLUG-FILE-0005' | 'ZR-PLUG-FILE-0006' | 'ZR-PLUG-FILE-0008'
  | 'ZR-PLUG-FILE-0010' | 'ZR-PLUG-FILE-0011' | 'ZR-PLUG-FILE-0012' | 'ZR-PLUG-FILE-0013';
/**
 * `"DOWNLOAD"`: `downloadFile` could not fetch the URL (network, HTTP status, a refused scheme or header,
 * a body over `maxBytes`, a path naming a folder). `"DOWNLOAD_CANCELLED"`: `cancelDownload` ended it.
 * Its other rejections (no URL, an invalid path) carry no code.
 */
export type DownloadErrorCode = 'DOWNLOAD' | 'DOWNLOAD_CANCELLED';
/** `"UPLOAD"`: `uploadFile` could not send the file (network or transfer failure; an HTTP status resolves). */
export type UploadErrorCode = 'UPLOAD';

/** Where a file is: `path` in `directory`, or an absolute path or file: URL. */
export interface Location {
  /** Relative to the directory; an absolute path or file: URL when no directory is given. */
  path: string;
  directory?: Directory;
}
/** Options of `readFile`. */
export interface ReadFileOptions extends Location {
  /** Default: none, the data is base64. */
  encoding?: Encoding;
  /** Bytes to skip; default 0. */
  offset?: number;
  /** Bytes to read; default -1, to the end. */
  length?: number;
}
export interface ReadFileResult { data: string; }
export interface ReadFileInChunksOptions extends ReadFileOptions {
  /** Bytes per chunk, a positive integer. */
  chunkSize: number;
}
/** Each chunk as { data }; the end marker is { data: "" }; or the error. */
export type ReadFileInChunksCallback = (chunk: ReadFileResult | undefined, error?: TravineError) => void;
export interface WriteFileOptions extends Location {
  /** Text with an encoding, otherwise base64 or a data: URL. */
  data: string;
  encoding?: Encoding;
  /** Create missing parent folders; default false. */
  recursive?: boolean;
}
export interface WriteFileResult { uri: string; }
export type AppendFileOptions = WriteFileOptions;
export type DeleteFileOptions = Location;
export interface MkdirOptions extends Location {
  /** Create missing parents too; default false. */
  recursive?: boolean;
}
export interface RmdirOptions extends Location {
  /** Remove the contents too; default false. */
  recursive?: boolean;
}
export type ReaddirOptions = Location;
export type GetUriOptions = Location;
export type StatOptions = Location;
export interface FileInfo {
  name: string;
  type: 'file' | 'directory';
  size: number;
  /** Milliseconds since 1970. */
  ctime: number;
  mtime: number;
  uri: string;
}
export interface ReaddirResult { files: FileInfo[]; }
export interface GetUriResult { uri: string; }
export type StatResult = FileInfo;
export interface CopyOptions {
  from: string;
  to: string;
  directory?: Directory;
  /** Defaults to directory. */
  toDirectory?: Directory;
}
export type RenameOptions = CopyOptions;
export interface CopyResult { uri: string; }
export interface PermissionStatus { publicStorage: 'granted'; }
/** Options of `downloadFile`. */
export interface DownloadFileOptions {
  /** An http or https URL. */
  url: string;
  /** Where the body is stored. */
  path: string;
  directory?: Directory;
  /** HTTP method; default "GET". */
  method?: string;
  /**
   * Request headers; CR, LF and NUL are refused, and so are the headers that
   * frame a request (Content-Length, Transfer-Encoding, Host, Connection,
   * Expect, TE, Trailer, Upgrade, any case).
   */
  headers?: Record<string, string>;
  /** Query parameters added to the URL. */
  params?: Record<string, string | string[]>;
  /** Request body. */
  data?: unknown;
  /** Milliseconds; default the system's. */
  connectTimeout?: number;
  /** Milliseconds; default the system's. */
  readTimeout?: number;
  /** Emit "progress" events while downloading; default false. */
  progress?: boolean;
  /** A larger body rejects with code "DOWNLOAD" and leaves no file (an earlier file at "path" is kept). */
  maxBytes?: number;
  /** The page's own name for the download, for cancelDownload; one waiting or running download per id. */
  id?: string;
  /**
   * After an attempt to the same "path" and "url" failed part-way, ask the
   * server for the rest (Range with If-Range on its strong ETag or
   * Last-Modified). Only a single range from exactly there to the known end,
   * with the same validator back, is appended; any other answer (a server
   * that cannot, a changed file, a lying range) gets the whole body again.
   * The stored file is the resource byte for byte; until then nothing shows.
   */
  resume?: boolean;
}
export interface DownloadFileResult { path: string; }
export interface ProgressStatus {
  url: string;
  bytes: number;
  /** 0 when the server announced no length. */
  contentLength: number;
}

/**
 * "Filesystem": files in the app's container. Every file method rejects with a
 * {@link FilesystemErrorCode}; downloads with {@link DownloadErrorCode} or no code.
 */
export interface FilesystemPlugin {
  /**
   * Reads a file (or `length` bytes from `offset`) as text in `encoding`, or as base64 without one.
   * @throws TravineError with a {@link FilesystemErrorCode}: 0005 bad options, 0006 bad path, 0008 no such file, 0013 unreadable or not decodable.
   */
  readFile(options: ReadFileOptions): Promise<ReadFileResult>;
  /**
   * Reads a file in chunks of `chunkSize` bytes: `callback` gets each chunk, then `{ data: "" }`, or the error.
   * Resolves with the call's id.
   * @throws TravineError with a {@link FilesystemErrorCode} through `callback`: as readFile.
   */
  readFileInChunks(options: ReadFileInChunksOptions, callback: ReadFileInChunksCallback): Promise<CallbackID>;
  /**
   * Writes `data` to a file, replacing it; the new content appears whole or not at all. Resolves with its URI.
   * @throws TravineError with a {@link FilesystemErrorCode}: 0005, 0006, 0011 no parent (without `recursive`), 0013.
   */
  writeFile(options: WriteFileOptions): Promise<WriteFileResult>;
  /**
   * Appends `data` to a file, creating it when missing.
   * @throws TravineError with a {@link FilesystemErrorCode}: as writeFile.
   */
  appendFile(options: AppendFileOptions): Promise<void>;
  /**
   * Deletes a file.
   * @throws TravineError with a {@link FilesystemErrorCode}: 0006, 0008 no such file, 0013.
   */
  deleteFile(options: DeleteFileOptions): Promise<void>;
  /**
   * Creates a folder.
   * @throws TravineError with a {@link FilesystemErrorCode}: 0006, 0010 already exists, 0011 no parent (without `recursive`), 0013.
   */
  mkdir(options: MkdirOptions): Promise<void>;
  /**
   * Removes a folder.
   * @throws TravineError with a {@link FilesystemErrorCode}: 0006, 0008 no such folder, 0012 not empty (without `recursive`), 0013.
   */
  rmdir(options: RmdirOptions): Promise<void>;
  /**
   * Lists a folder's entries with their attributes.
   * @throws TravineError with a {@link FilesystemErrorCode}: 0006, 0008 no such folder, 0013.
   */
  readdir(options: ReaddirOptions): Promise<ReaddirResult>;
  /**
   * The file: URL of a location; the item need not exist.
   * @throws TravineError with a {@link FilesystemErrorCode}: 0006.
   */
  getUri(options: GetUriOptions): Promise<GetUriResult>;
  /**
   * The attributes of a file or folder.
   * @throws TravineError with a {@link FilesystemErrorCode}: 0006, 0008 no such item, 0013.
   */
  stat(options: StatOptions): Promise<StatResult>;
  /**
   * Moves `from` to `to` (in `toDirectory`, default `directory`).
   * @throws TravineError with a {@link FilesystemErrorCode}: 0005, 0006, 0008 no source, 0013.
   */
  rename(options: RenameOptions): Promise<void>;
  /**
   * Copies `from` to `to` (in `toDirectory`, default `directory`). Resolves with the copy's URI.
   * @throws TravineError with a {@link FilesystemErrorCode}: 0005, 0006, 0008 no source, 0013.
   */
  copy(options: CopyOptions): Promise<CopyResult>;
  /** Always `{ publicStorage: "granted" }`: the container needs no permission. Never rejects. */
  checkPermissions(): Promise<PermissionStatus>;
  /** As checkPermissions. Never rejects. */
  requestPermissions(): Promise<PermissionStatus>;
  /**
   * Downloads `url` into a file; resolves with its path once complete. Nothing is left behind on failure.
   * At most 16 downloads run at once in the app; later ones wait their
   * turn in call order, each holding a few kB and no connection or file until it starts.
   * @throws TravineError "DOWNLOAD" when the transfer fails; no code for a missing URL ("Must provide a URL") or an invalid path.
   */
  downloadFile(options: DownloadFileOptions): Promise<DownloadFileResult>;
  /** Download progress of calls with `progress: true`, at most every 0.1 s when the length is known. */
  addListener(eventName: 'progress', listener: (status: ProgressStatus) => void): Promise<PluginListenerHandle>;
  /** Removes every listener of this plugin. */
  removeAllListeners(): Promise<void>;
  /**
   * The URL of the app's own origin that serves this container file (a
   * "file:" URL or absolute path inside the container), for `<img>`,
   * `<video>` (with ranges, so it can seek) and `fetch`. Rejects with
   * ZR-PLUG-FILE-0006 for a location outside the container.
   */
  pageUrl(uri: string): Promise<string>;
  /** As pageUrl, for a path and directory. */
  getPageUrl(options: Location): Promise<GetPageUrlResult>;
  /**
   * Sends a container file to an http or https URL, streamed from disk: the
   * raw body, or with `fieldName` one part of a multipart form. Emits
   * "progress" events (bytes sent, total) when `progress` is set. Any HTTP
   * status resolves; transfer failures reject with code "UPLOAD".
   */
  uploadFile(options: UploadFileOptions): Promise<UploadFileResult>;
  /** The hex digest of a file, read in a stream (memory flat in file size). */
  hashFile(options: HashFileOptions): Promise<HashFileResult>;
  /** Free and total bytes of the file system that holds the container. */
  getFreeSpace(): Promise<FreeSpaceResult>;
  /**
   * Watches a file or folder: the callback first gets { kind: "ready" },
   * then one event per change, until stopWatch (which ends the stream with
   * an undefined event) or until the page goes away. Resolves the watch id.
   *
   * Only finished items are told: the host's work in flight (a body being
   * written, a folder being copied) shows as the one change it makes when
   * it is in place.
   *
   * Limits. A recursive watch covers at most 8,192 folders, and the host
   * holds at most half its open-file limit (8,192 at most) of folders open
   * for all watches together; the system's limit on file watches
   * (fs.inotify.max_user_watches) counts too. A tree it cannot cover whole
   * is refused with ZR-PLUG-FILE-0013, the message naming how many folders
   * would be missed, the first of them and why; a folder made later that
   * it cannot cover comes as { kind: "unwatched", path }.
   *
   * While the page has more than 512 bytes of the host's messages unread,
   * events wait in the host, merged per path (created then modified is
   * created; created then deleted is nothing); past 1,024 waiting events
   * they all give way to one { kind: "overflow", path: "" }: list the
   * folder again. stopWatch drops what waits and answers at once.
   */
  watch(options: WatchOptions, callback: WatchCallback): Promise<CallbackID>;
  /** Ends a watch; rejects with ZR-PLUG-FILE-0005 when there is none of that id. */
  stopWatch(options: { id: CallbackID }): Promise<void>;
  /**
   * Ends the waiting or running download started with this "id": its
   * downloadFile promise rejects with code "DOWNLOAD_CANCELLED" and no file
   * is left (an earlier file at its "path" is kept). Resolves
   * { cancelled: true } only after that rejection, so the id can be used
   * again at once and a second cancel resolves { cancelled: false }, as it
   * does when no download with the id waits or runs.
   */
  cancelDownload(options: CancelDownloadOptions): Promise<CancelDownloadResult>;
}

export interface GetPageUrlResult {
  /** app://localhost/__container__/<root>/<path>, percent-encoded. */
  url: string;
}
export interface UploadFileOptions extends Location {
  url: string;
  /** "POST" by default. */
  method?: string;
  /**
   * Sent as given. CR, LF or NUL in a name or value, or a header that frames
   * the request (Content-Length, Transfer-Encoding, Host, Connection, Expect,
   * TE, Trailer, Upgrade, any case), rejects before anything is sent: the
   * length sent is always the file's. The same holds for every text option
   * that reaches a header line (contentType, fieldName, fileName, field names).
   */
  headers?: Record<string, string>;
  params?: Record<string, string | string[]>;
  /** Sends a multipart form with the file in this field; otherwise the raw body. */
  fieldName?: string;
  /** The part's file name; the file's own name by default. */
  fileName?: string;
  /** The file's type ("application/octet-stream" by default). */
  contentType?: string;
  /** Text fields sent before the file (multipart only). */
  fields?: Record<string, string | number | boolean>;
  /**
   * Milliseconds, "connectTimeout" first: an idle timer, so no byte moving
   * either way for that long rejects with "UPLOAD" (600 s by default).
   */
  connectTimeout?: number;
  readTimeout?: number;
  progress?: boolean;
}
export interface UploadFileResult {
  status: number;
  /** Repeated headers joined with ", ". */
  headers: Record<string, string>;
  /** The response body as text (invalid UTF-8 replaced), at most 16 MiB. */
  body: string;
  /** Present and true when the body was longer than 16 MiB. */
  bodyTruncated?: boolean;
}
export type HashAlgorithm = 'sha256' | 'sha1' | 'md5';
export interface HashFileOptions extends Location {
  /** "sha256" by default. */
  algorithm?: HashAlgorithm;
}
export interface HashFileResult {
  algorithm: HashAlgorithm;
  /** Lower-case hex. */
  hash: string;
}
export interface FreeSpaceResult {
  /** Bytes this app may still write. */
  free: number;
  total: number;
}
export interface WatchOptions extends Location {
  /** Also watch every folder below (links are not followed). */
  recursive?: boolean;
}
export interface WatchEvent {
  /**
   * "overflow": events were dropped while the page was behind; list again.
   * "unwatched": the folder at path (and all it holds) is not watched.
   */
  kind: 'ready' | 'created' | 'modified' | 'deleted' | 'renamed' | 'overflow' | 'unwatched';
  /** Relative to the watched root; "" for the root itself. */
  path: string;
  /** The new path of a rename. */
  newPath?: string;
}
/** Each change; undefined once the watch ended; or the error. */
export type WatchCallback = (event: WatchEvent | undefined, error?: TravineError) => void;
export interface CancelDownloadOptions { id: string; }
export interface CancelDownloadResult { cancelled: boolean; }
