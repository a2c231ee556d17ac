import type { CallbackID, PluginListenerHandle, TravineError } from './core';

export type Directory =
  | 'DOCUMENTS' | 'DATA' | 'LIBRARY' | 'LIBRARY_NO_CLOUD' | 'CACHE' | 'TEMPORARY'
  | 'EXTERNAL' | 'EXTERNAL_CACHE' | 'EXTERNAL_STORAGE';
/** Without an encoding, data is base64 text. */
export type Encoding = 'utf8' | 'ascii' | 'utf16';

/** The codes of file method rejections. */
export type FilesystemErrorCode =
  | 'ZR-PLUG-FILE-0004' | 'ZR-PLUG-FILE-0005' | 'ZR-PLUG-FILE-0006' | 'ZR-PLUG-FILE-0008'
  | 'ZR-PLUG-FILE-0010' | 'ZR-PLUG-FILE-0011' | 'ZR-PLUG-FILE-0012' | 'ZR-PLUG-FILE-0013';

export interface Location {
  /** Relative to the directory; an absolute path or file: URL when no directory is given. */
  path: string;
  directory?: Directory;
}
export interface ReadFileOptions extends Location {
  encoding?: Encoding;
  offset?: number;
  /** -1 reads to the end. */
  length?: number;
}
export interface ReadFileResult { data: string; }
export interface ReadFileInChunksOptions extends ReadFileOptions {
  chunkSize: number;
}
/** Each chunk as { data }; the end marker is { data: "" }; or the error. */
export type ReadFileInChunksCallback = (chunk: ReadFileResult | undefined, error?: TravineError) => void;
export interface WriteFileOptions extends Location {
  /** Text with an encoding, otherwise base64 or a data: URL. */
  data: string;
  encoding?: Encoding;
  recursive?: boolean;
}
export interface WriteFileResult { uri: string; }
export type AppendFileOptions = WriteFileOptions;
export type DeleteFileOptions = Location;
export interface MkdirOptions extends Location { recursive?: boolean; }
export interface RmdirOptions extends Location { recursive?: boolean; }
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
export interface DownloadFileOptions {
  url: string;
  path: string;
  directory?: Directory;
  method?: string;
  headers?: Record<string, string>;
  params?: Record<string, string | string[]>;
  data?: unknown;
  /** Milliseconds. */
  connectTimeout?: number;
  readTimeout?: number;
  progress?: boolean;
}
export interface DownloadFileResult { path: string; }
export interface ProgressStatus {
  url: string;
  bytes: number;
  /** 0 when the server announced no length. */
  contentLength: number;
}

export interface FilesystemPlugin {
  readFile(options: ReadFileOptions): Promise<ReadFileResult>;
  readFileInChunks(options: ReadFileInChunksOptions, callback: ReadFileInChunksCallback): Promise<CallbackID>;
  writeFile(options: WriteFileOptions): Promise<WriteFileResult>;
  appendFile(options: AppendFileOptions): Promise<void>;
  deleteFile(options: DeleteFileOptions): Promise<void>;
  mkdir(options: MkdirOptions): Promise<void>;
  rmdir(options: RmdirOptions): Promise<void>;
  readdir(options: ReaddirOptions): Promise<ReaddirResult>;
  getUri(options: GetUriOptions): Promise<GetUriResult>;
  stat(options: StatOptions): Promise<StatResult>;
  rename(options: RenameOptions): Promise<void>;
  copy(options: CopyOptions): Promise<CopyResult>;
  checkPermissions(): Promise<PermissionStatus>;
  requestPermissions(): Promise<PermissionStatus>;
  downloadFile(options: DownloadFileOptions): Promise<DownloadFileResult>;
  addListener(eventName: 'progress', listener: (status: ProgressStatus) => void): Promise<PluginListenerHandle>;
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
   */
  watch(options: WatchOptions, callback: WatchCallback): Promise<CallbackID>;
  /** Ends a watch; rejects with ZR-PLUG-FILE-0005 when there is none of that id. */
  stopWatch(options: { id: CallbackID }): Promise<void>;
}

export interface GetPageUrlResult {
  /** app://localhost/__container__/<root>/<path>, percent-encoded. */
  url: string;
}
export interface UploadFileOptions extends Location {
  url: string;
  /** "POST" by default. */
  method?: string;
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
  /** Milliseconds. */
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
  kind: 'ready' | 'created' | 'modified' | 'deleted' | 'renamed';
  /** Relative to the watched root; "" for the root itself. */
  path: string;
  /** The new path of a rename. */
  newPath?: string;
}
/** Each change; undefined once the watch ended; or the error. */
export type WatchCallback = (event: WatchEvent | undefined, error?: TravineError) => void;
