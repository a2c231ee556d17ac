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
  /** A larger body rejects with code "DOWNLOAD" and leaves no file (an earlier file at "path" is kept). */
  maxBytes?: number;
  /** The page's own name for the download, for cancelDownload; one running download per id. */
  id?: string;
  /**
   * After an attempt to the same "path" and "url" failed part-way, ask the
   * server for the rest (Range with If-Range on its ETag or Last-Modified);
   * a server that cannot, or whose file changed, sends it whole. The
   * stored file is whole and correct either way; until then nothing shows.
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
   * Ends the running download started with this "id": its downloadFile
   * promise rejects with code "DOWNLOAD_CANCELLED" and no file is left (an
   * earlier file at its "path" is kept); the id can be used again at once.
   * Resolves { cancelled: false } when no download with the id is running.
   */
  cancelDownload(options: CancelDownloadOptions): Promise<CancelDownloadResult>;
}
export interface CancelDownloadOptions { id: string; }
export interface CancelDownloadResult { cancelled: boolean; }
